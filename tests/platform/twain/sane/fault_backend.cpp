// A SANE backend for tests, "tsvfault": SANE's own test backend with a
// fault at a page of the batch. SANE's dll backend loads it as
// libsane-tsvfault.so.1 from a folder on LD_LIBRARY_PATH when the private
// dll.conf names "tsvfault"; every call goes on to the test backend, whose
// pictures and options stay as they are.
//
// The setting TSVFAULT_AT ("<page>:<what>") says what happens at the
// page-th page of the process (counting sane_start calls of pages, not the
// frames of a three-pass page):
//   <page>:SANE_STATUS_JAMMED (or any status the test backend names)
//       the page's first sane_read answers that status;
//   <page>:vanish
//       the device goes away half way through the page: the test backend's
//       handle is closed under the frontend, and from then on every call
//       answers SANE_STATUS_IO_ERROR, as an unplugged scanner's would.
#include <dlfcn.h>

#include <sane/sane.h>

#include <cstdlib>
#include <cstring>
#include <string>

#define FAULT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct TestBackend {
  void* library = nullptr;
  SANE_Status (*init)(SANE_Int*, SANE_Auth_Callback) = nullptr;
  void (*exit)() = nullptr;
  SANE_Status (*getDevices)(const SANE_Device***, SANE_Bool) = nullptr;
  SANE_Status (*open)(SANE_String_Const, SANE_Handle*) = nullptr;
  void (*close)(SANE_Handle) = nullptr;
  const SANE_Option_Descriptor* (*descriptor)(SANE_Handle, SANE_Int) = nullptr;
  SANE_Status (*control)(SANE_Handle, SANE_Int, SANE_Action, void*, SANE_Int*) = nullptr;
  SANE_Status (*parameters)(SANE_Handle, SANE_Parameters*) = nullptr;
  SANE_Status (*start)(SANE_Handle) = nullptr;
  SANE_Status (*read)(SANE_Handle, SANE_Byte*, SANE_Int, SANE_Int*) = nullptr;
  void (*cancel)(SANE_Handle) = nullptr;
  SANE_Status (*ioMode)(SANE_Handle, SANE_Bool) = nullptr;
  SANE_Status (*selectFd)(SANE_Handle, SANE_Int*) = nullptr;
} t;

// The fault and where the batch is.
int g_faultPage = 0;
std::string g_fault;
int g_pages = 0;         // pages started
int g_pageReads = 0;     // reads of the current page
bool g_frameOfPage = false;  // the next sane_start is another frame of the page
bool g_gone = false;     // the device vanished
SANE_Handle g_handle = nullptr;

template <typename F>
bool Take(F& f, const char* name) {
  f = reinterpret_cast<F>(dlsym(t.library, name));
  return f != nullptr;
}

SANE_Status StatusNamed(const std::string& name) {
  static const struct {
    const char* name;
    SANE_Status status;
  } names[] = {{"SANE_STATUS_UNSUPPORTED", SANE_STATUS_UNSUPPORTED}, {"SANE_STATUS_CANCELLED", SANE_STATUS_CANCELLED},
               {"SANE_STATUS_DEVICE_BUSY", SANE_STATUS_DEVICE_BUSY}, {"SANE_STATUS_INVAL", SANE_STATUS_INVAL},
               {"SANE_STATUS_JAMMED", SANE_STATUS_JAMMED},           {"SANE_STATUS_NO_DOCS", SANE_STATUS_NO_DOCS},
               {"SANE_STATUS_COVER_OPEN", SANE_STATUS_COVER_OPEN},   {"SANE_STATUS_IO_ERROR", SANE_STATUS_IO_ERROR},
               {"SANE_STATUS_NO_MEM", SANE_STATUS_NO_MEM},           {"SANE_STATUS_ACCESS_DENIED", SANE_STATUS_ACCESS_DENIED}};
  for (const auto& n : names)
    if (name == n.name) return n.status;
  return SANE_STATUS_IO_ERROR;
}

}  // namespace

FAULT_EXPORT SANE_Status sane_tsvfault_init(SANE_Int* version, SANE_Auth_Callback authorize) {
  t.library = dlopen(TSVFAULT_TEST_BACKEND, RTLD_NOW | RTLD_LOCAL);
  if (!t.library) return SANE_STATUS_INVAL;
  bool ok = Take(t.init, "sane_test_init") && Take(t.exit, "sane_test_exit") &&
            Take(t.getDevices, "sane_test_get_devices") && Take(t.open, "sane_test_open") &&
            Take(t.close, "sane_test_close") && Take(t.descriptor, "sane_test_get_option_descriptor") &&
            Take(t.control, "sane_test_control_option") && Take(t.parameters, "sane_test_get_parameters") &&
            Take(t.start, "sane_test_start") && Take(t.read, "sane_test_read") && Take(t.cancel, "sane_test_cancel") &&
            Take(t.ioMode, "sane_test_set_io_mode") && Take(t.selectFd, "sane_test_get_select_fd");
  if (!ok) return SANE_STATUS_INVAL;
  const char* at = std::getenv("TSVFAULT_AT");
  if (at && std::strchr(at, ':')) {
    g_faultPage = std::atoi(at);
    g_fault = std::strchr(at, ':') + 1;
  }
  g_pages = 0;
  g_gone = false;
  return t.init(version, authorize);
}

FAULT_EXPORT void sane_tsvfault_exit() {
  if (!t.library) return;
  t.exit();
  dlclose(t.library);
  t = TestBackend{};
}

FAULT_EXPORT SANE_Status sane_tsvfault_get_devices(const SANE_Device*** list, SANE_Bool local) {
  return t.getDevices(list, local);
}

FAULT_EXPORT SANE_Status sane_tsvfault_open(SANE_String_Const name, SANE_Handle* handle) {
  SANE_Status status = t.open(name, handle);
  if (status == SANE_STATUS_GOOD) g_handle = *handle;
  return status;
}

FAULT_EXPORT void sane_tsvfault_close(SANE_Handle handle) {
  if (!g_gone) t.close(handle);
  g_handle = nullptr;
}

FAULT_EXPORT const SANE_Option_Descriptor* sane_tsvfault_get_option_descriptor(SANE_Handle handle, SANE_Int n) {
  return g_gone ? nullptr : t.descriptor(handle, n);
}

FAULT_EXPORT SANE_Status sane_tsvfault_control_option(SANE_Handle handle, SANE_Int n, SANE_Action action, void* value,
                                                      SANE_Int* info) {
  return g_gone ? SANE_STATUS_IO_ERROR : t.control(handle, n, action, value, info);
}

FAULT_EXPORT SANE_Status sane_tsvfault_get_parameters(SANE_Handle handle, SANE_Parameters* p) {
  return g_gone ? SANE_STATUS_IO_ERROR : t.parameters(handle, p);
}

FAULT_EXPORT SANE_Status sane_tsvfault_start(SANE_Handle handle) {
  if (g_gone) return SANE_STATUS_IO_ERROR;
  if (!g_frameOfPage) {
    ++g_pages;
    g_pageReads = 0;
  }
  SANE_Status status = t.start(handle);
  SANE_Parameters p{};
  g_frameOfPage = status == SANE_STATUS_GOOD && t.parameters(handle, &p) == SANE_STATUS_GOOD && !p.last_frame;
  return status;
}

FAULT_EXPORT SANE_Status sane_tsvfault_read(SANE_Handle handle, SANE_Byte* data, SANE_Int max, SANE_Int* length) {
  *length = 0;
  if (g_gone) return SANE_STATUS_IO_ERROR;
  bool here = g_faultPage > 0 && g_pages == g_faultPage;
  ++g_pageReads;
  if (here && g_fault == "vanish" && g_pageReads > 1) {
    // Half a page came; then the device is gone.
    t.cancel(handle);
    t.close(handle);
    g_gone = true;
    return SANE_STATUS_IO_ERROR;
  }
  if (here && g_fault != "vanish") return StatusNamed(g_fault);
  // Small reads, so that a vanishing page has delivered some rows first.
  return t.read(handle, data, here ? std::min<SANE_Int>(max, 512) : max, length);
}

FAULT_EXPORT void sane_tsvfault_cancel(SANE_Handle handle) {
  g_frameOfPage = false;
  if (!g_gone) t.cancel(handle);
}

FAULT_EXPORT SANE_Status sane_tsvfault_set_io_mode(SANE_Handle handle, SANE_Bool nonBlocking) {
  return g_gone ? SANE_STATUS_IO_ERROR : t.ioMode(handle, nonBlocking);
}

FAULT_EXPORT SANE_Status sane_tsvfault_get_select_fd(SANE_Handle handle, SANE_Int* fd) {
  return g_gone ? SANE_STATUS_IO_ERROR : t.selectFd(handle, fd);
}
