// The plug-in module with test controls for the import and source-query
// page scripts; they script the open-file dialog's answers:
//   testAnswerFileDialog(paths)   queue one answer: a list of full paths, or
//                                 null for a cancel, or a number: the dialog
//                                 fails with that extended error
//   testLastFileDialog()          {title, filterIndex, filters, flags} of the
//                                 last dialog shown (null before the first)
// A dialog with no queued answer is cancelled.
#include <windows.h>

#include <deque>
#include <mutex>
#include <optional>

#include "plugin/PluginFactory.h"
#include "plugin/Tessivane.h"
#include "plugin/TessivaneAPI.h"

namespace {

struct DialogScript {
  std::mutex mutex;
  std::deque<FileDialogAnswer> answers;
  std::optional<FileDialogRequest> last;
};

DialogScript& Script() {
  static DialogScript* script = new DialogScript;
  return *script;
}

FileDialogAnswer Answer(const FileDialogRequest& request) {
  DialogScript& s = Script();
  std::lock_guard<std::mutex> hold(s.mutex);
  s.last = request;
  if (s.answers.empty()) return {};
  FileDialogAnswer a = s.answers.front();
  s.answers.pop_front();
  return a;
}

FB::variant QueueAnswer(const FB::VariantList& args) {
  FileDialogAnswer a;
  if (!args.empty() && args[0].is_of_type<FB::VariantList>()) {
    a.accepted = true;
    for (const FB::variant& p : args[0].cast<FB::VariantList>()) a.paths.push_back(p.convert_cast<std::string>());
  } else if (!args.empty() && (args[0].is_of_type<long>() || args[0].is_of_type<double>())) {
    a.error = static_cast<DWORD>(args[0].convert_cast<int>());
  }
  DialogScript& s = Script();
  std::lock_guard<std::mutex> hold(s.mutex);
  s.answers.push_back(a);
  return FB::variant();
}

FB::variant LastDialog(const FB::VariantList&) {
  DialogScript& s = Script();
  std::lock_guard<std::mutex> hold(s.mutex);
  if (!s.last) return FB::variant(FB::FBNull());
  FB::VariantList filters;
  for (const auto& [description, patterns] : s.last->filters) filters.emplace_back(description + "|" + patterns);
  return FB::VariantMap{{"title", s.last->title},
                        {"filterIndex", static_cast<int>(s.last->filterIndex)},
                        {"filters", filters},
                        {"flags", static_cast<int>(s.last->flags)}};
}

class ImportTestTessivane : public Tessivane {
 protected:
  FB::JSAPIPtr CreateRootObject() override {
    FB::JSAPIPtr api = Tessivane::CreateRootObject();
    auto root = std::dynamic_pointer_cast<TessivaneAPI>(api);
    if (!root) return api;
    root->registerMethod("testAnswerFileDialog", &QueueAnswer);
    root->registerMethod("testLastFileDialog", &LastDialog);
    return api;
  }
};

class ImportTestFactory : public PluginFactory {
 public:
  FB::PluginCorePtr CreatePluginObject(const std::string&) override {
    return std::make_shared<ImportTestTessivane>();
  }
};

struct ModuleLoad {
  ModuleLoad() {
    AttachLibraryForModule();
    Win32_SetFileDialogResponder(&Answer);
  }
};
ModuleLoad g_moduleLoad;

}  // namespace

FB::FactoryBasePtr GetPluginFactory() {
  static std::shared_ptr<PluginFactory> factory = std::make_shared<ImportTestFactory>();
  return factory;
}
