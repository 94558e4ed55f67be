// NPAPI types, constants and function tables as the browser and the plug-in
// exchange them. Written for this project; the numeric values are those of the
// public NPAPI so that a real browser and our page host agree on them.
//
// Groups: basic types and error codes; the variable enums of NPN_GetValue and
// NPP_GetValue; NPString, NPVariant and the NPVariant helpers; NPObject and
// NPClass (the scripting bridge); NPWindow, NPStream, NPPrint; the two
// function tables NPPluginFuncs and NPNetscapeFuncs; the module exports.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// One byte wide and an integer type, not C++ bool, which the scripting callbacks below use
// instead. FB::variant built straight from an NPBool therefore holds the integer 1 rather than
// true; compare with 0 first to get a bool.
typedef unsigned char NPBool;
typedef int16_t NPError;
typedef int16_t NPReason;
typedef char NPUTF8;
// An opaque handle made by the browser for a name or an integer. Equal names give the same handle,
// so identifiers can be compared as pointers; the text is reached only through utf8fromidentifier.
typedef void* NPIdentifier;
typedef char* NPMIMEType;

// The version this glue is written against (the async call arrived in 0.19,
// NPClass enumerate and construct in 0.14 and 0.16).
enum { NP_VERSION_MAJOR = 0, NP_VERSION_MINOR = 27 };
// Minor versions, to be compared with the low byte of NPNetscapeFuncs::version; the high byte is
// the major version. Version 0.27, for example, is stored as (0 << 8) | 27 = 27, which passes both
// tests.
enum { NPVERS_HAS_NPRUNTIME_SCRIPTING = 14, NPVERS_HAS_PLUGIN_THREAD_ASYNC_CALL = 19 };

// Instance modes of NPP_New.
enum { NP_EMBED = 1, NP_FULL = 2 };
// Stream types of NPP_NewStream.
enum { NP_NORMAL = 1, NP_SEEK = 2, NP_ASFILE = 3, NP_ASFILEONLY = 4 };

// The fixed underlying type keeps these constants as wide as the 16-bit value the entry points
// return. 0 is success, so a plain non-zero test detects failure.
enum : NPError {
  NPERR_NO_ERROR = 0,
  NPERR_GENERIC_ERROR = 1,
  NPERR_INVALID_INSTANCE_ERROR = 2,
  NPERR_INVALID_FUNCTABLE_ERROR = 3,
  NPERR_MODULE_LOAD_FAILED_ERROR = 4,
  NPERR_OUT_OF_MEMORY_ERROR = 5,
  NPERR_INVALID_PLUGIN_ERROR = 6,
  NPERR_INVALID_PLUGIN_DIR_ERROR = 7,
  NPERR_INCOMPATIBLE_VERSION_ERROR = 8,
  NPERR_INVALID_PARAM = 9,
  NPERR_INVALID_URL = 10,
  NPERR_FILE_NOT_FOUND = 11,
  NPERR_NO_DATA = 12,
  NPERR_STREAM_NOT_SEEKABLE = 13,
  NPERR_TIME_RANGE_NOT_SUPPORTED = 14,
  NPERR_MALFORMED_SITE = 15
};

enum : NPReason { NPRES_DONE = 0, NPRES_NETWORK_ERR = 1, NPRES_USER_BREAK = 2 };

// The ABI mask is 0 on every platform but old Mac builds.
enum { NP_ABI_MASK = 0 };

// The selector also decides what the untyped value pointer of getvalue refers to, so both sides
// must agree on each number. For NPPVpluginScriptableNPObject the plug-in stores an NPObject* that
// it has retained for the caller, who releases it.
typedef enum {
  NPPVpluginNameString = 1,
  NPPVpluginDescriptionString = 2,
  NPPVpluginWindowBool = 3,
  NPPVpluginTransparentBool = 4,
  NPPVjavaClass = 5,
  NPPVpluginWindowSize = 6,
  NPPVpluginTimerInterval = 7,
  NPPVpluginScriptableInstance = (10 | NP_ABI_MASK),
  NPPVpluginScriptableIID = 11,
  NPPVjavascriptPushCallerBool = 12,
  NPPVpluginKeepLibraryInMemory = 13,
  NPPVpluginNeedsXEmbed = 14,
  NPPVpluginScriptableNPObject = 15,
  NPPVformValue = 16,
  NPPVpluginUrlRequestsDisplayedBool = 17,
  NPPVpluginWantsAllNetworkStreams = 18,
  NPPVpluginNativeAccessibleAtkPlugId = 19,
  NPPVpluginCancelSrcStream = 20,
  NPPVsupportsAdvancedKeyHandling = 21,
  NPPVpluginUsesDOMForCursorBool = 22
} NPPVariable;

// Numbered separately from NPPVariable: 15 is the page's window object here but the plug-in's
// scriptable object there, and the compiler can't catch a mix-up once the value is passed as a
// number. Objects obtained through these selectors arrive retained and must be released by the
// plug-in.
typedef enum {
  NPNVxDisplay = 1,
  NPNVxtAppContext = 2,
  NPNVnetscapeWindow = 3,
  NPNVjavascriptEnabledBool = 4,
  NPNVasdEnabledBool = 5,
  NPNVisOfflineBool = 6,
  NPNVserviceManager = (10 | NP_ABI_MASK),
  NPNVDOMElement = (11 | NP_ABI_MASK),
  NPNVDOMWindow = (12 | NP_ABI_MASK),
  NPNVToolkit = (13 | NP_ABI_MASK),
  NPNVSupportsXEmbedBool = 14,
  NPNVWindowNPObject = 15,
  NPNVPluginElementNPObject = 16,
  NPNVSupportsWindowless = 17,
  NPNVprivateModeBool = 18,
  NPNVsupportsAdvancedKeyHandling = 21,
  NPNVdocumentOrigin = 22
} NPNVariable;

// Its address identifies the instance in both directions. The plug-in stores its own object in
// pdata during newp and finds it again there in later calls, so pdata must be cleared or no longer
// used once destroy has run.
typedef struct _NPP {
  void* pdata;  // the plug-in's
  void* ndata;  // the browser's
} NPP_t;
typedef NPP_t* NPP;

// The length counts bytes, not characters, and the text need not end in a zero byte. Copy it with
// pointer and length; strlen could run past the end.
typedef struct _NPString {
  const NPUTF8* UTF8Characters;
  uint32_t UTF8Length;
} NPString;

// There is no 64-bit integer kind. An FB::variant integer outside the int32 range has to travel as
// a double: 3000000000 exceeds 2147483647, and doubles hold integers exactly up to 2^53.
typedef enum {
  NPVariantType_Void = 0,
  NPVariantType_Null = 1,
  NPVariantType_Bool = 2,
  NPVariantType_Int32 = 3,
  NPVariantType_Double = 4,
  NPVariantType_String = 5,
  NPVariantType_Object = 6
} NPVariantType;

// Declared ahead because NPVariant points to it, while its own definition needs NPClass, whose
// callbacks take NPVariant.
struct NPObject;

// Only the union member chosen by type may be read. String and object values carry ownership:
// arguments stay the caller's, while a result belongs to its receiver, who frees it with
// releasevariantvalue.
typedef struct _NPVariant {
  NPVariantType type;
  union {
    bool boolValue;
    int32_t intValue;
    double doubleValue;
    NPString stringValue;
    NPObject* objectValue;
  } value;
} NPVariant;

// Runs inside createobject. It may return a larger structure as long as the NPObject comes first;
// the browser then fills in the class pointer and sets the count to 1.
typedef NPObject* (*NPAllocateFunctionPtr)(NPP npp, struct NPClass* aClass);
// Runs when releaseobject drops the last reference, and must free the memory the way allocate
// obtained it.
typedef void (*NPDeallocateFunctionPtr)(NPObject* npobj);
// Tells the object that its instance is going away while references may remain. The memory must
// stay valid, since deallocate still follows.
typedef void (*NPInvalidateFunctionPtr)(NPObject* npobj);
typedef bool (*NPHasMethodFunctionPtr)(NPObject* npobj, NPIdentifier name);
// The arguments are borrowed for the call, so anything kept must be copied or retained. When it
// returns true, result must be filled; a string placed there has to come from memalloc because the
// browser frees it.
typedef bool (*NPInvokeFunctionPtr)(NPObject* npobj, NPIdentifier name, const NPVariant* args,
                                    uint32_t argCount, NPVariant* result);
// Used when the script calls the object itself, as in obj(1), so there is no name to pass.
typedef bool (*NPInvokeDefaultFunctionPtr)(NPObject* npobj, const NPVariant* args, uint32_t argCount,
                                           NPVariant* result);
typedef bool (*NPHasPropertyFunctionPtr)(NPObject* npobj, NPIdentifier name);
typedef bool (*NPGetPropertyFunctionPtr)(NPObject* npobj, NPIdentifier name, NPVariant* result);
typedef bool (*NPSetPropertyFunctionPtr)(NPObject* npobj, NPIdentifier name, const NPVariant* value);
typedef bool (*NPRemovePropertyFunctionPtr)(NPObject* npobj, NPIdentifier name);
// The callee allocates the identifier array with memalloc and the caller frees it with memfree.
typedef bool (*NPEnumerationFunctionPtr)(NPObject* npobj, NPIdentifier** value, uint32_t* count);
typedef bool (*NPConstructFunctionPtr)(NPObject* npobj, const NPVariant* args, uint32_t argCount,
                                       NPVariant* result);

// structVersion tells the browser how far it may read NPClass: from 2 on enumerate is present,
// from 3 on construct as well. A lower number hides those callbacks even when they are set.
enum { NP_CLASS_STRUCT_VERSION = 3, NP_CLASS_STRUCT_VERSION_ENUM = 2, NP_CLASS_STRUCT_VERSION_CTOR = 3 };

// The member order is the binary interface, so entries must not be moved or inserted. Objects keep
// a pointer to their class, so it must outlive all of them.
struct NPClass {
  uint32_t structVersion;
  NPAllocateFunctionPtr allocate;
  NPDeallocateFunctionPtr deallocate;
  NPInvalidateFunctionPtr invalidate;
  NPHasMethodFunctionPtr hasMethod;
  NPInvokeFunctionPtr invoke;
  NPInvokeDefaultFunctionPtr invokeDefault;
  NPHasPropertyFunctionPtr hasProperty;
  NPGetPropertyFunctionPtr getProperty;
  NPSetPropertyFunctionPtr setProperty;
  NPRemovePropertyFunctionPtr removeProperty;
  NPEnumerationFunctionPtr enumerate;
  NPConstructFunctionPtr construct;
};

// The common header of every scriptable object. Plug-in objects put their own data after it, and
// the count is changed through retainobject and releaseobject rather than directly.
struct NPObject {
  NPClass* _class;
  uint32_t referenceCount;
};

// The order is top, left, bottom, right, unlike the Windows RECT, which starts with left. The
// fields are unsigned 16-bit, so negative coordinates can't be expressed.
typedef struct _NPRect {
  uint16_t top;
  uint16_t left;
  uint16_t bottom;
  uint16_t right;
} NPRect;

// Decides what NPWindow::window means: on Windows a window handle for the first kind, and a device
// context for the second, whose input and painting arrive through the event callback.
typedef enum { NPWindowTypeWindow = 1, NPWindowTypeDrawable = 2 } NPWindowType;

// setwindow may deliver this repeatedly for one instance, as size or position changes, so a
// handler must cope with a handle it already has. A null window means that the window is gone.
typedef struct _NPWindow {
  void* window;  // the plug-in window's handle
  int32_t x;
  int32_t y;
  uint32_t width;
  uint32_t height;
  NPRect clipRect;
  void* ws_info;  // window-system information (Unix)
  NPWindowType type;
} NPWindow;

// As in NPP_t, pdata is the plug-in's and ndata the browser's. end is the expected length, 0 when
// unknown, so it can't be used alone to detect the end of data; notifyData is the pointer given
// with the request.
typedef struct _NPStream {
  void* pdata;
  void* ndata;
  const char* url;
  uint32_t end;
  uint32_t lastmodified;
  void* notifyData;
  const char* headers;
} NPStream;

// Allocated with memalloc by the plug-in in destroy and owned by the browser afterwards, which may
// hand it to a later newp.
typedef struct _NPSavedData {
  int32_t len;
  void* buf;
} NPSavedData;

typedef struct _NPFullPrint {
  NPBool pluginPrinted;
  NPBool printOne;
  void* platformPrint;
} NPFullPrint;

typedef struct _NPEmbedPrint {
  NPWindow window;
  void* platformPrint;
} NPEmbedPrint;

// mode selects the union member: NP_EMBED (1) means embedPrint, NP_FULL (2) means fullPrint.
typedef struct _NPPrint {
  uint16_t mode;  // NP_FULL or NP_EMBED
  union {
    NPFullPrint fullPrint;
    NPEmbedPrint embedPrint;
  } print;
} NPPrint;

// Plug-in side of the function tables.
typedef NPError (*NPP_NewProcPtr)(NPMIMEType pluginType, NPP instance, uint16_t mode, int16_t argc,
                                  char* argn[], char* argv[], NPSavedData* saved);
typedef NPError (*NPP_DestroyProcPtr)(NPP instance, NPSavedData** save);
typedef NPError (*NPP_SetWindowProcPtr)(NPP instance, NPWindow* window);
typedef NPError (*NPP_NewStreamProcPtr)(NPP instance, NPMIMEType type, NPStream* stream, NPBool seekable,
                                        uint16_t* stype);
typedef NPError (*NPP_DestroyStreamProcPtr)(NPP instance, NPStream* stream, NPReason reason);
typedef void (*NPP_StreamAsFileProcPtr)(NPP instance, NPStream* stream, const char* fname);
// Returns how many bytes the plug-in can take now; write then returns how many it consumed, and a
// negative result there makes the browser end the stream.
typedef int32_t (*NPP_WriteReadyProcPtr)(NPP instance, NPStream* stream);
typedef int32_t (*NPP_WriteProcPtr)(NPP instance, NPStream* stream, int32_t offset, int32_t len, void* buffer);
typedef void (*NPP_PrintProcPtr)(NPP instance, NPPrint* platformPrint);
typedef int16_t (*NPP_HandleEventProcPtr)(NPP instance, void* event);
typedef void (*NPP_URLNotifyProcPtr)(NPP instance, const char* url, NPReason reason, void* notifyData);
typedef NPError (*NPP_GetValueProcPtr)(NPP instance, NPPVariable variable, void* ret_value);
typedef NPError (*NPP_SetValueProcPtr)(NPP instance, NPNVariable variable, void* value);
typedef NPBool (*NPP_GotFocusPtr)(NPP instance, int direction);
typedef void (*NPP_LostFocusPtr)(NPP instance);
typedef void (*NPP_URLRedirectNotifyPtr)(NPP instance, const char* url, int32_t status, void* notifyData);
typedef NPError (*NPP_ClearSiteDataPtr)(const char* site, uint64_t flags, uint64_t maxAge);
typedef char** (*NPP_GetSitesWithDataPtr)(void);
typedef void (*NPP_DidCompositePtr)(NPP instance);

// The two 16-bit fields and 4 bytes of padding put newp at offset 8, and each slot after it takes
// 8 bytes.
typedef struct _NPPluginFuncs {
  uint16_t size;
  uint16_t version;
  NPP_NewProcPtr newp;
  NPP_DestroyProcPtr destroy;
  NPP_SetWindowProcPtr setwindow;
  NPP_NewStreamProcPtr newstream;
  NPP_DestroyStreamProcPtr destroystream;
  NPP_StreamAsFileProcPtr asfile;
  NPP_WriteReadyProcPtr writeready;
  NPP_WriteProcPtr write;
  NPP_PrintProcPtr print;
  NPP_HandleEventProcPtr event;
  NPP_URLNotifyProcPtr urlnotify;
  // A data pointer that holds its place in the table. Without it getvalue would move from offset
  // 104 to 96 and every later callback would be read from the wrong slot.
  void* javaClass;
  NPP_GetValueProcPtr getvalue;
  NPP_SetValueProcPtr setvalue;
  NPP_GotFocusPtr gotfocus;
  NPP_LostFocusPtr lostfocus;
  NPP_URLRedirectNotifyPtr urlredirectnotify;
  NPP_ClearSiteDataPtr clearsitedata;
  NPP_GetSitesWithDataPtr getsiteswithdata;
  NPP_DidCompositePtr didComposite;
} NPPluginFuncs;

// Browser side of the function tables.
typedef NPError (*NPN_GetURLProcPtr)(NPP instance, const char* url, const char* window);
// With file set, buf names a file to send; otherwise it holds len bytes of data to post.
typedef NPError (*NPN_PostURLProcPtr)(NPP instance, const char* url, const char* window, uint32_t len,
                                      const char* buf, NPBool file);
typedef NPError (*NPN_RequestReadProcPtr)(NPStream* stream, void* rangeList);
typedef NPError (*NPN_NewStreamProcPtr)(NPP instance, NPMIMEType type, const char* window, NPStream** stream);
typedef int32_t (*NPN_WriteProcPtr)(NPP instance, NPStream* stream, int32_t len, void* buffer);
typedef NPError (*NPN_DestroyStreamProcPtr)(NPP instance, NPStream* stream, NPReason reason);
typedef void (*NPN_StatusProcPtr)(NPP instance, const char* message);
typedef const char* (*NPN_UserAgentProcPtr)(NPP instance);
// Memory whose ownership crosses between browser and plug-in must use this allocator and memfree,
// not new or malloc. The size is 32-bit, so a larger size_t must be refused before the call: 4 GiB
// + 16 would arrive as 16.
typedef void* (*NPN_MemAllocProcPtr)(uint32_t size);
typedef void (*NPN_MemFreeProcPtr)(void* ptr);
typedef uint32_t (*NPN_MemFlushProcPtr)(uint32_t size);
typedef void (*NPN_ReloadPluginsProcPtr)(NPBool reloadPages);
typedef void* (*NPN_GetJavaEnvProcPtr)(void);
typedef void* (*NPN_GetJavaPeerProcPtr)(NPP instance);
// notifyData comes back unchanged in urlnotify, which is how a reply is matched to its request.
typedef NPError (*NPN_GetURLNotifyProcPtr)(NPP instance, const char* url, const char* window, void* notifyData);
typedef NPError (*NPN_PostURLNotifyProcPtr)(NPP instance, const char* url, const char* window, uint32_t len,
                                            const char* buf, NPBool file, void* notifyData);
typedef NPError (*NPN_GetValueProcPtr)(NPP instance, NPNVariable variable, void* ret_value);
typedef NPError (*NPN_SetValueProcPtr)(NPP instance, NPPVariable variable, void* value);
typedef void (*NPN_InvalidateRectProcPtr)(NPP instance, NPRect* rect);
typedef void (*NPN_InvalidateRegionProcPtr)(NPP instance, void* region);
typedef void (*NPN_ForceRedrawProcPtr)(NPP instance);
typedef NPIdentifier (*NPN_GetStringIdentifierProcPtr)(const NPUTF8* name);
typedef void (*NPN_GetStringIdentifiersProcPtr)(const NPUTF8** names, int32_t nameCount,
                                                NPIdentifier* identifiers);
// Array-style access such as obj[0] uses integer identifiers, so a callback should check
// identifierisstring before asking for the text.
typedef NPIdentifier (*NPN_GetIntIdentifierProcPtr)(int32_t intid);
typedef bool (*NPN_IdentifierIsStringProcPtr)(NPIdentifier identifier);
// Returns a copy that the caller frees with memfree.
typedef NPUTF8* (*NPN_UTF8FromIdentifierProcPtr)(NPIdentifier identifier);
typedef int32_t (*NPN_IntFromIdentifierProcPtr)(NPIdentifier identifier);
typedef NPObject* (*NPN_CreateObjectProcPtr)(NPP npp, NPClass* aClass);
typedef NPObject* (*NPN_RetainObjectProcPtr)(NPObject* obj);
typedef void (*NPN_ReleaseObjectProcPtr)(NPObject* obj);
typedef bool (*NPN_InvokeProcPtr)(NPP npp, NPObject* obj, NPIdentifier methodName, const NPVariant* args,
                                  uint32_t argCount, NPVariant* result);
typedef bool (*NPN_InvokeDefaultProcPtr)(NPP npp, NPObject* obj, const NPVariant* args, uint32_t argCount,
                                         NPVariant* result);
typedef bool (*NPN_EvaluateProcPtr)(NPP npp, NPObject* obj, NPString* script, NPVariant* result);
typedef bool (*NPN_GetPropertyProcPtr)(NPP npp, NPObject* obj, NPIdentifier propertyName, NPVariant* result);
typedef bool (*NPN_SetPropertyProcPtr)(NPP npp, NPObject* obj, NPIdentifier propertyName,
                                       const NPVariant* value);
typedef bool (*NPN_RemovePropertyProcPtr)(NPP npp, NPObject* obj, NPIdentifier propertyName);
typedef bool (*NPN_HasPropertyProcPtr)(NPP npp, NPObject* obj, NPIdentifier propertyName);
typedef bool (*NPN_HasMethodProcPtr)(NPP npp, NPObject* obj, NPIdentifier propertyName);
// Frees a string or releases an object held by the variant. It must not be applied to a variant
// whose string pointer was merely borrowed.
typedef void (*NPN_ReleaseVariantValueProcPtr)(NPVariant* variant);
typedef void (*NPN_SetExceptionProcPtr)(NPObject* obj, const NPUTF8* message);
// Each push needs a matching pop on the same instance, also on early returns.
typedef void (*NPN_PushPopupsEnabledStateProcPtr)(NPP npp, NPBool enabled);
typedef void (*NPN_PopPopupsEnabledStateProcPtr)(NPP npp);
typedef bool (*NPN_EnumerateProcPtr)(NPP npp, NPObject* obj, NPIdentifier** identifier, uint32_t* count);
// The one browser function meant for use from other threads; func runs later on the browser
// thread, so userData must live until then. Nothing is returned, so the caller learns of no
// failure.
typedef void (*NPN_PluginThreadAsyncCallProcPtr)(NPP instance, void (*func)(void*), void* userData);
typedef bool (*NPN_ConstructProcPtr)(NPP npp, NPObject* obj, const NPVariant* args, uint32_t argCount,
                                     NPVariant* result);

// Filled by the browser, whose table may be shorter than this one. Copy no more than the smaller
// of its size field and sizeof, and leave the remaining entries null.
typedef struct _NPNetscapeFuncs {
  uint16_t size;
  uint16_t version;
  NPN_GetURLProcPtr geturl;
  NPN_PostURLProcPtr posturl;
  NPN_RequestReadProcPtr requestread;
  NPN_NewStreamProcPtr newstream;
  NPN_WriteProcPtr write;
  NPN_DestroyStreamProcPtr destroystream;
  NPN_StatusProcPtr status;
  NPN_UserAgentProcPtr uagent;
  NPN_MemAllocProcPtr memalloc;
  NPN_MemFreeProcPtr memfree;
  NPN_MemFlushProcPtr memflush;
  NPN_ReloadPluginsProcPtr reloadplugins;
  NPN_GetJavaEnvProcPtr getJavaEnv;
  NPN_GetJavaPeerProcPtr getJavaPeer;
  NPN_GetURLNotifyProcPtr geturlnotify;
  NPN_PostURLNotifyProcPtr posturlnotify;
  NPN_GetValueProcPtr getvalue;
  NPN_SetValueProcPtr setvalue;
  NPN_InvalidateRectProcPtr invalidaterect;
  NPN_InvalidateRegionProcPtr invalidateregion;
  NPN_ForceRedrawProcPtr forceredraw;
  NPN_GetStringIdentifierProcPtr getstringidentifier;
  NPN_GetStringIdentifiersProcPtr getstringidentifiers;
  NPN_GetIntIdentifierProcPtr getintidentifier;
  NPN_IdentifierIsStringProcPtr identifierisstring;
  NPN_UTF8FromIdentifierProcPtr utf8fromidentifier;
  NPN_IntFromIdentifierProcPtr intfromidentifier;
  NPN_CreateObjectProcPtr createobject;
  NPN_RetainObjectProcPtr retainobject;
  NPN_ReleaseObjectProcPtr releaseobject;
  NPN_InvokeProcPtr invoke;
  NPN_InvokeDefaultProcPtr invokeDefault;
  NPN_EvaluateProcPtr evaluate;
  NPN_GetPropertyProcPtr getproperty;
  NPN_SetPropertyProcPtr setproperty;
  NPN_RemovePropertyProcPtr removeproperty;
  NPN_HasPropertyProcPtr hasproperty;
  NPN_HasMethodProcPtr hasmethod;
  NPN_ReleaseVariantValueProcPtr releasevariantvalue;
  NPN_SetExceptionProcPtr setexception;
  NPN_PushPopupsEnabledStateProcPtr pushpopupsenabledstate;
  NPN_PopPopupsEnabledStateProcPtr poppopupsenabledstate;
  NPN_EnumerateProcPtr enumerate;
  // At offset 8 + 43 * 8 = 352, so the browser's size must be at least 360 before this entry can
  // be read.
  NPN_PluginThreadAsyncCallProcPtr pluginthreadasynccall;
  NPN_ConstructProcPtr construct;
} NPNetscapeFuncs;

// The module's exports (the two-argument NP_Initialize is the Unix form).
typedef NPError (*NP_GetEntryPointsFunc)(NPPluginFuncs* pFuncs);
typedef NPError (*NP_InitializeFunc)(NPNetscapeFuncs* bFuncs, NPPluginFuncs* pFuncs);
typedef NPError (*NP_ShutdownFunc)(void);
typedef const char* (*NP_GetMIMEDescriptionFunc)(void);
typedef NPError (*NP_GetValueFunc)(void* future, NPPVariable variable, void* value);

}  // extern "C"

// NPVariant helpers (the browser's conventions for filling a variant).
inline void VOID_TO_NPVARIANT(NPVariant& v) { v.type = NPVariantType_Void; v.value.objectValue = nullptr; }
inline void NULL_TO_NPVARIANT(NPVariant& v) { v.type = NPVariantType_Null; v.value.objectValue = nullptr; }
inline void BOOLEAN_TO_NPVARIANT(bool b, NPVariant& v) { v.type = NPVariantType_Bool; v.value.boolValue = b; }
inline void INT32_TO_NPVARIANT(int32_t i, NPVariant& v) { v.type = NPVariantType_Int32; v.value.intValue = i; }
inline void DOUBLE_TO_NPVARIANT(double d, NPVariant& v) { v.type = NPVariantType_Double; v.value.doubleValue = d; }
// Stores the pointer without copying, so the bytes must outlive the variant. n leaves out the
// terminator: "abc" is passed as 3.
inline void STRINGN_TO_NPVARIANT(const NPUTF8* s, uint32_t n, NPVariant& v) {
  v.type = NPVariantType_String;
  v.value.stringValue.UTF8Characters = s;
  v.value.stringValue.UTF8Length = n;
}
// Doesn't retain the object. When the receiver will release the variant, the caller must hand over
// a reference it owns or retain one first.
inline void OBJECT_TO_NPVARIANT(NPObject* o, NPVariant& v) { v.type = NPVariantType_Object; v.value.objectValue = o; }

// 8 bytes of pointer, 4 of length and 4 of padding. With 4-byte pointers the sum is 8, so the
// header compiles only for 64-bit targets.
static_assert(sizeof(NPString) == 16, "NPString holds a pointer and a 32-bit length");
// The 4-byte tag is padded to 8 because the union needs 8-byte alignment: 8 + 16 = 24. Argument
// arrays are stepped through by this size.
static_assert(sizeof(NPVariant) == 24, "NPVariant is a type tag and a 16-byte union");
// Would fail if NPObject gained a virtual function or another leading member, which would shift
// the fields the browser reads directly.
static_assert(offsetof(NPObject, referenceCount) == sizeof(void*), "NPObject header");
static_assert(offsetof(NPPluginFuncs, newp) == 8, "NPPluginFuncs header is size and version");
