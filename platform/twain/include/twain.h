// TWAIN definitions shared by the scanning library, the source manager and the
// data sources: the basic types, the records exchanged through DSM_Entry and
// DS_Entry, and the constants with the values the TWAIN 2.1 standard publishes.
//
// Layout rules for 64-bit Linux: every record is packed on 2-byte boundaries
// as on Windows; TW_UINT32 stays 32 bits; handles and pointers
// (TW_HANDLE, TW_MEMREF, TW_INFO.Item, TW_MEMORY.TheMem,
// TW_CAPABILITY.hContainer, TW_EVENT.pEvent) are native pointers. Offsets are
// checked by static_assert at the end of the file.
//
// The constant groups that have names in the log (return and condition codes,
// messages, data argument types, item types, extended image information codes
// and capabilities) are written as lists, TWAIN_xxx_LIST(X) with X(name, value),
// so that the name tables and the virtual scanner's profile reader use the
// same names and values as the code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// ---------------------------------------------------------------------------
// Basic types
// ---------------------------------------------------------------------------
typedef char TW_STR32[34];
// The string types hold two bytes more than the number in their names, except TW_STR255 with 256,
// so every size is even. A record field that follows one needs no padding: in TW_IDENTITY,
// ProductFamily starts at 88 and ProductName at 88 + 34 = 122.
typedef char TW_STR64[66];
typedef char TW_STR128[130];
typedef char TW_STR255[256];
typedef char TW_STR1024[1026];
// Wide strings are wchar_t, four bytes on Linux.
typedef wchar_t TW_UNI512[512];

// Exact-width types are needed here because long is eight bytes on 64-bit Linux. A 32-bit field
// declared with it would double in size and move every field behind it.
typedef int8_t TW_INT8;
typedef int16_t TW_INT16;
typedef int32_t TW_INT32;
typedef uint8_t TW_UINT8;
typedef uint16_t TW_UINT16;
typedef uint32_t TW_UINT32;
// A 16-bit number, not the C++ bool: it takes two bytes in records and containers, and a value
// such as 2 stays 2. Compare with TWAIN_FALSE to test for truth, because not every nonzero value
// equals TWAIN_TRUE.
typedef uint16_t TW_BOOL;
// TW_HANDLE and TW_MEMREF are both void*, so the compiler accepts one in place of the other. Keep
// them apart by hand: a handle names a block and has to be locked to get the TW_MEMREF to its
// bytes, and freeing takes the handle, not the locked pointer.
typedef void* TW_HANDLE;
typedef void* TW_MEMREF;
// An integer wide enough for a native pointer, so TW_INFO.Item can carry a handle without losing
// its upper half on a 64-bit system.
typedef uintptr_t TW_UINTPTR;

typedef TW_UINT8* pTW_UINT8;
typedef TW_UINT16* pTW_UINT16;
// Packing puts some 32-bit fields on addresses that are not multiples of four, such as
// TW_IDENTITY.SupportedGroups at offset 50. A plain pTW_UINT32 promises full alignment, so copy
// such a field by value or with memcpy instead of keeping a pointer to it.
typedef TW_UINT32* pTW_UINT32;

#pragma pack(push, 2)

// A fixed-point number worth Whole + Frac / 65536. Frac is unsigned and always adds, so a negative
// fraction rounds Whole down first: 8.5 is Whole 8, Frac 32768, and -0.5 is Whole -1, Frac 32768.
typedef struct {
  TW_INT16 Whole;
  TW_UINT16 Frac;
} TW_FIX32, *pTW_FIX32;

// Four edges, not an origin with a size: the width is Right - Left and the height Bottom - Top.
// The record carries no unit; the numbers are read in the current ICAP_UNITS, so a frame kept
// across a unit change no longer describes the same area.
typedef struct {
  TW_FIX32 Left;
  TW_FIX32 Top;
  TW_FIX32 Right;
  TW_FIX32 Bottom;
} TW_FRAME, *pTW_FRAME;

typedef struct {
  TW_UINT16 MajorNum;
  TW_UINT16 MinorNum;
  TW_UINT16 Language;
  TW_UINT16 Country;
  TW_STR32 Info;
} TW_VERSION, *pTW_VERSION;

// Identifies an application, a source or the manager, and is passed as origin and destination in
// the entry calls. The 2-byte packing matters here: with natural alignment SupportedGroups would
// move from 50 to 52 and every name behind it would shift, so the two sides of a call would read
// different bytes.
typedef struct {
  TW_UINT32 Id;
  TW_VERSION Version;
  TW_UINT16 ProtocolMajor;
  TW_UINT16 ProtocolMinor;
  // Two sets of bits share this field: data groups (DG_) in the low 16 bits and TWAIN 2 feature
  // flags (DF_) in the high 16. Mask with DG_MASK or DF_MASK before comparing; an exact comparison
  // with a DG_ value fails as soon as a flag is set.
  TW_UINT32 SupportedGroups;
  TW_STR32 Manufacturer;
  TW_STR32 ProductFamily;
  TW_STR32 ProductName;
} TW_IDENTITY, *pTW_IDENTITY;

// Containers (the blocks behind TW_CAPABILITY.hContainer).
typedef struct {
  // One of the TWTY_ values. It decides how wide the entries of ItemList are, so read it before
  // stepping through the list.
  TW_UINT16 ItemType;
  TW_UINT32 NumItems;
  // The first byte of a list that runs on past the declared record. A block needs
  // offsetof(TW_ARRAY, ItemList) + NumItems * TwainItemSize(ItemType) bytes: three TWTY_UINT16
  // items take 6 + 3 * 2 = 12. sizeof(TW_ARRAY) would count the placeholder byte and its padding
  // instead.
  TW_UINT8 ItemList[1];
} TW_ARRAY, *pTW_ARRAY;

// A list of permitted values with the current and the default one marked. Its list starts at
// offset 14, not 6 as in TW_ARRAY, so the two containers can't share one list offset.
typedef struct {
  TW_UINT16 ItemType;
  TW_UINT32 NumItems;
  // CurrentIndex and DefaultIndex are zero-based positions in ItemList, not values. With items
  // 100, 200 and 300, a current value of 200 is index 1. Check an index against NumItems before
  // using it, since the record itself does not bound it.
  TW_UINT32 CurrentIndex;
  TW_UINT32 DefaultIndex;
  TW_UINT8 ItemList[1];
} TW_ENUMERATION, *pTW_ENUMERATION;

// A single value stored as raw bytes from offset 2. Types of up to four bytes fit in Item; a wider
// one starts at the same place and runs on past the declared record, so a TWTY_FRAME needs a block
// of 2 + 16 = 18 bytes, not sizeof(TW_ONEVALUE).
typedef struct {
  TW_UINT16 ItemType;
  // The bits are those of the type in ItemType, not a converted number. On a little-endian machine
  // a TWTY_FIX32 of 1.5 has Whole 1 in the low half and Frac 0x8000 in the high half, so Item
  // reads 0x80000001.
  TW_UINT32 Item;
} TW_ONEVALUE, *pTW_ONEVALUE;

// Describes evenly spaced values without listing them: 100 to 600 in steps of 100 stands for six
// values. All five numbers are raw 32-bit slots of type ItemType, so TWTY_FIX32 bounds must be
// decoded before any arithmetic or comparison.
typedef struct {
  TW_UINT16 ItemType;
  TW_UINT32 MinValue;
  TW_UINT32 MaxValue;
  TW_UINT32 StepSize;
  TW_UINT32 DefaultValue;
  // The value itself, unlike TW_ENUMERATION.CurrentIndex, which is a position. Code that handles
  // both containers must not treat the two alike.
  TW_UINT32 CurrentValue;
} TW_RANGE, *pTW_RANGE;

typedef struct {
  TW_UINT16 Cap;
  // A TWON_ value that tells which container record lies behind hContainer. Nothing in the block
  // itself says so, and a wrong ConType makes the reader take its fields from the wrong offsets.
  TW_UINT16 ConType;
  // A handle, not a pointer to the record: lock it to reach the container and unlock it
  // afterwards. At offset 4 it is not on an 8-byte boundary on a 64-bit system, which the packed
  // type allows for when the field is accessed through the record.
  TW_HANDLE hContainer;
} TW_CAPABILITY, *pTW_CAPABILITY;

// Events: pEvent points to the window message (MSG) of the application.
typedef struct {
  TW_MEMREF pEvent;
  // Filled by the source while it handles MSG_PROCESSEVENT: MSG_NULL when it has nothing to tell,
  // or a notice such as MSG_XFERREADY or MSG_CLOSEDSREQ. The return code is separate and says
  // whether the window message belonged to the source (TWRC_DSEVENT) or not (TWRC_NOTDSEVENT).
  TW_UINT16 TWMessage;
} TW_EVENT, *pTW_EVENT;

typedef struct {
  TW_BOOL ShowUI;
  TW_BOOL ModalUI;
  TW_HANDLE hParent;
} TW_USERINTERFACE, *pTW_USERINTERFACE;

typedef struct {
  // The number of transfers still to come. It is unsigned, so the standard's -1 for "more, but how
  // many is unknown" appears here as 65535; test for that before using it as a loop count. Zero
  // means no transfer is left.
  TW_UINT16 Count;
  // Both names refer to the same four bytes at offset 2, so writing one changes the other. The
  // union adds nothing to the size, which stays 2 + 4 = 6.
  union {
    TW_UINT32 EOJ;
    TW_UINT32 Reserved;
  };
} TW_PENDINGXFERS, *pTW_PENDINGXFERS;

// The reason behind a failed call. An operation returns just a TWRC_ code; after TWRC_FAILURE the
// caller asks for this record with DAT_STATUS and finds a TWCC_ code in ConditionCode. The two
// code sets reuse the same numbers, so don't compare one with the other.
typedef struct {
  TW_UINT16 ConditionCode;
  union {
    TW_UINT16 Data;
    TW_UINT16 Reserved;
  };
} TW_STATUS, *pTW_STATUS;

// The limits for a memory transfer buffer. The application allocates a size from MinBufSize to
// MaxBufSize, with Preferred as the source's own choice between them.
typedef struct {
  TW_UINT32 MinBufSize;
  TW_UINT32 MaxBufSize;
  TW_UINT32 Preferred;
} TW_SETUPMEMXFER, *pTW_SETUPMEMXFER;

// Describes a buffer together with who owns it and how to reach it. Flags has to be read before
// TheMem, because TheMem is a direct address with TWMF_POINTER but a handle that must be locked
// with TWMF_HANDLE.
typedef struct {
  TW_UINT32 Flags;
  TW_UINT32 Length;
  TW_MEMREF TheMem;
} TW_MEMORY, *pTW_MEMORY;

// One strip or tile of an image, with its place in the picture and the buffer that holds it. The
// leading 16-bit Compression puts the next six 32-bit fields on offsets 2 to 22, and Memory
// follows at 2 + 6 * 4 = 26.
typedef struct {
  TW_UINT16 Compression;
  // The distance from one row to the next in uncompressed data. Rows may be padded, so step by
  // this value instead of computing a row length from Columns and the pixel depth.
  TW_UINT32 BytesPerRow;
  TW_UINT32 Columns;
  TW_UINT32 Rows;
  TW_UINT32 XOffset;
  TW_UINT32 YOffset;
  // The amount of data delivered in this transfer. Memory.Length is the size of the buffer, which
  // can be larger, so reading up to Length could take in leftover bytes.
  TW_UINT32 BytesWritten;
  TW_MEMORY Memory;
} TW_IMAGEMEMXFER, *pTW_IMAGEMEMXFER;

typedef struct {
  TW_FIX32 XResolution;
  TW_FIX32 YResolution;
  TW_INT32 ImageWidth;
  // Signed, because the standard uses -1 for a length not known before the transfer, as with a
  // sheet scanned until its end. Check for a negative value before sizing a buffer from it.
  TW_INT32 ImageLength;
  TW_INT16 SamplesPerPixel;
  // Eight entries are present whatever the pixel type, and SamplesPerPixel tells how many are in
  // use. A 24-bit colour image has three samples of 8 bits each and BitsPerPixel 24; the other
  // five entries carry nothing.
  TW_INT16 BitsPerSample[8];
  TW_INT16 BitsPerPixel;
  TW_BOOL Planar;
  TW_INT16 PixelType;
  TW_UINT16 Compression;
} TW_IMAGEINFO, *pTW_IMAGEINFO;

typedef struct {
  TW_FRAME Frame;
  TW_UINT32 DocumentNumber;
  TW_UINT32 PageNumber;
  TW_UINT32 FrameNumber;
} TW_IMAGELAYOUT, *pTW_IMAGELAYOUT;

typedef struct {
  // The path is stored in the record itself, so it has room for 255 characters and the terminator.
  // A longer path does not fit here and needs TW_SETUPFILEXFER2.
  TW_STR255 FileName;
  TW_UINT16 Format;
  TW_INT16 VRefNum;
} TW_SETUPFILEXFER, *pTW_SETUPFILEXFER;

// The file transfer set-up with the file name behind a pointer
// (DAT_SETUPFILEXFER2, see below).
typedef struct {
  TW_MEMREF FileName;
  // A TWTY_ string type that tells how to read the characters behind FileName. It must match the
  // buffer: TWTY_UNI512 means wchar_t units of four bytes here, while TWTY_STR1024 means single
  // bytes.
  TW_UINT16 FileNameType;
  TW_UINT16 Format;
  TW_INT16 VRefNum;
  TW_UINT32 parID;
} TW_SETUPFILEXFER2, *pTW_SETUPFILEXFER2;

typedef struct {
  TW_UINT8 Index;
  TW_UINT8 Channel1;
  TW_UINT8 Channel2;
  TW_UINT8 Channel3;
} TW_ELEMENT8, *pTW_ELEMENT8;

// A colour table of fixed size: 4 + 256 * 4 = 1028 bytes even for a palette of 16 colours.
// NumColors limits which entries count, and PaletteType (TWPA_) decides what the three channels of
// each TW_ELEMENT8 mean.
typedef struct {
  TW_UINT16 NumColors;
  TW_UINT16 PaletteType;
  TW_ELEMENT8 Colors[256];
} TW_PALETTE8, *pTW_PALETTE8;

// One question and its answer about an image: the application sets InfoID to a TWEI_ code and the
// source fills in the rest. Each entry has its own result, so one can be answered while its
// neighbour reports TWRC_INFONOTSUPPORTED.
typedef struct {
  TW_UINT16 InfoID;
  TW_UINT16 ItemType;
  TW_UINT16 NumItems;
  // Two names for the one result field at offset 6. It takes a TWRC_ value, and it has to be
  // checked before ItemType, NumItems and Item are used.
  union {
    TW_UINT16 ReturnCode;
    TW_UINT16 CondCode;
  };
  // Holds either a small value directly or a handle to a block with the data, depending on
  // ItemType and NumItems. Work out which one applies before locking or freeing it, since a plain
  // number here is no handle.
  TW_UINTPTR Item;
} TW_INFO, *pTW_INFO;

// The head of a list of questions with NumInfos entries, the first of them declared. The block
// needs 4 + NumInfos * sizeof(TW_INFO) bytes: on a 64-bit system three questions take 4 + 3 * 16 =
// 52.
typedef struct {
  TW_UINT32 NumInfos;
  TW_INFO Info[1];
} TW_EXTIMAGEINFO, *pTW_EXTIMAGEINFO;

// A source's private settings, as a handle and a length in bytes. The application stores the bytes
// and hands them back unchanged; their format belongs to the source. Keep InfoLength with them, as
// the allocated block can be larger than the data.
typedef struct {
  TW_UINT32 InfoLength;
  TW_HANDLE hData;
} TW_CUSTOMDSDATA, *pTW_CUSTOMDSDATA;

typedef struct {
  // A TWDE_ code, 32 bits wide although the TWDE_ constants are 16-bit. It decides which of the
  // later fields mean anything: the battery fields go with TWDE_CHECKBATTERY, the resolutions with
  // TWDE_CHECKRESOLUTION.
  TW_UINT32 Event;
  TW_STR255 DeviceName;
  TW_UINT32 BatteryMinutes;
  TW_INT16 BatteryPercentage;
  TW_INT32 PowerSupply;
  TW_FIX32 XResolution;
  TW_FIX32 YResolution;
  TW_UINT32 FlashUsed2;
  TW_UINT32 AutomaticCapture;
  TW_UINT32 TimeBeforeFirstCapture;
  TW_UINT32 TimeBetweenCaptures;
} TW_DEVICEEVENT, *pTW_DEVICEEVENT;

// TWAIN 2 callback registration (DAT_CALLBACK).
typedef struct {
  // A function address kept as an untyped pointer. It must be cast to TWAINCALLBACKPROC before the
  // call, so the compiler can't notice a callback with a different signature.
  TW_MEMREF CallBackProc;
  // A value for the application's own use. It has 32 bits, so a pointer does not fit on a 64-bit
  // system; store an index or a key that leads to the object.
  TW_UINT32 RefCon;
  TW_INT16 Message;
} TW_CALLBACK, *pTW_CALLBACK;

// Memory functions of the source manager (DAT_ENTRYPOINT).
typedef TW_HANDLE (*DSM_MEMALLOCATE)(TW_UINT32 size);
// These four signatures match MemAllocate, MemFree, MemLock and MemUnlock in namespace dsm, so
// those functions can be stored in TW_ENTRYPOINT without a cast. Changing a parameter on one side
// breaks that assignment.
typedef void (*DSM_MEMFREE)(TW_HANDLE handle);
typedef TW_MEMREF (*DSM_MEMLOCK)(TW_HANDLE handle);
typedef void (*DSM_MEMUNLOCK)(TW_HANDLE handle);

// The table through which a TWAIN 2 application or source reaches the manager's entry and its
// memory functions. Blocks that pass between the two sides have to come from the same allocator,
// because one side often frees what the other allocated.
typedef struct {
  // The size of this record in bytes. It depends on the pointer width: 4 + 5 * 8 = 44 on a 64-bit
  // system and 4 + 5 * 4 = 24 on a 32-bit one.
  TW_UINT32 Size;
  // Untyped, unlike the four memory functions below; cast it to DSMENTRYPROC before calling.
  TW_MEMREF DSM_Entry;
  DSM_MEMALLOCATE DSM_MemAllocate;
  DSM_MEMFREE DSM_MemFree;
  DSM_MEMLOCK DSM_MemLock;
  DSM_MEMUNLOCK DSM_MemUnlock;
} TW_ENTRYPOINT, *pTW_ENTRYPOINT;

#pragma pack(pop)

// ---------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------
// The source manager's entry, exported as "DSM_Entry"; a null destination
// addresses the manager itself.
typedef TW_UINT16 (*DSMENTRYPROC)(pTW_IDENTITY pOrigin, pTW_IDENTITY pDest, TW_UINT32 DG, TW_UINT16 DAT,
                                  TW_UINT16 MSG, TW_MEMREF pData);
// A data source's entry, exported as "DS_Entry".
typedef TW_UINT16 (*DSENTRYPROC)(pTW_IDENTITY pOrigin, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG,
                                 TW_MEMREF pData);
// The application's TWAIN 2 callback (TW_CALLBACK.CallBackProc).
typedef TW_UINT16 (*TWAINCALLBACKPROC)(pTW_IDENTITY pOrigin, pTW_IDENTITY pDest, TW_UINT32 DG,
                                       TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData);

// ---------------------------------------------------------------------------
// Data groups and feature flags (SupportedGroups)
// ---------------------------------------------------------------------------
enum : TW_UINT32 {
  // The groups are single bits and can be combined: a source for control and images announces
  // DG_CONTROL | DG_IMAGE = 3. An entry call names one of them in its DG argument.
  DG_CONTROL = 0x0001,
  DG_IMAGE = 0x0002,
  DG_AUDIO = 0x0004,
  DG_MASK = 0xFFFF,
  DF_DSM2 = 0x10000000,  // set by a TWAIN 2 source manager
  DF_APP2 = 0x20000000,  // set by a TWAIN 2 application
  DF_DS2 = 0x40000000,   // set by a TWAIN 2 data source
  // DF_MASK and DG_MASK split SupportedGroups without overlap. For 0x20000003 the low mask gives 3
  // (control and image) and the high mask gives DF_APP2. The enum needs the unsigned 32-bit base,
  // since 0xFFFF0000 does not fit in a signed int.
  DF_MASK = 0xFFFF0000,
};

// ---------------------------------------------------------------------------
// Return codes (TWRC_)
// ---------------------------------------------------------------------------
#define TWAIN_TWRC_LIST(X)       \
  X(TWRC_SUCCESS, 0)             \
  X(TWRC_FAILURE, 1)             \
  X(TWRC_CHECKSTATUS, 2)         \
  X(TWRC_CANCEL, 3)              \
  X(TWRC_DSEVENT, 4)             \
  X(TWRC_NOTDSEVENT, 5)          \
  X(TWRC_XFERDONE, 6)            \
  X(TWRC_ENDOFLIST, 7)           \
  X(TWRC_INFONOTSUPPORTED, 8)    \
  X(TWRC_DATANOTAVAILABLE, 9)    \
  X(TWRC_BUSY, 10)               \
  X(TWRC_SCANNERLOCKED, 11)

// ---------------------------------------------------------------------------
// Condition codes (TWCC_); 7 and 8 are not assigned
// ---------------------------------------------------------------------------
#define TWAIN_TWCC_LIST(X)        \
  X(TWCC_SUCCESS, 0)              \
  X(TWCC_BUMMER, 1)               \
  X(TWCC_LOWMEMORY, 2)            \
  X(TWCC_NODS, 3)                 \
  X(TWCC_MAXCONNECTIONS, 4)       \
  X(TWCC_OPERATIONERROR, 5)       \
  X(TWCC_BADCAP, 6)               \
  X(TWCC_BADPROTOCOL, 9)          \
  X(TWCC_BADVALUE, 10)            \
  X(TWCC_SEQERROR, 11)            \
  X(TWCC_BADDEST, 12)             \
  X(TWCC_CAPUNSUPPORTED, 13)      \
  X(TWCC_CAPBADOPERATION, 14)     \
  X(TWCC_CAPSEQERROR, 15)         \
  X(TWCC_DENIED, 16)              \
  X(TWCC_FILEEXISTS, 17)          \
  X(TWCC_FILENOTFOUND, 18)        \
  X(TWCC_NOTEMPTY, 19)            \
  X(TWCC_PAPERJAM, 20)            \
  X(TWCC_PAPERDOUBLEFEED, 21)     \
  X(TWCC_FILEWRITEERROR, 22)      \
  X(TWCC_CHECKDEVICEONLINE, 23)   \
  X(TWCC_INTERLOCK, 24)           \
  X(TWCC_DAMAGEDCORNER, 25)       \
  X(TWCC_FOCUSERROR, 26)          \
  X(TWCC_DOCTOOLIGHT, 27)         \
  X(TWCC_DOCTOODARK, 28)          \
  X(TWCC_NOMEDIA, 29)

// ---------------------------------------------------------------------------
// Messages (MSG_); custom messages start at MSG_CUSTOMBASE
// ---------------------------------------------------------------------------
#define TWAIN_MSG_LIST(X)                  \
  X(MSG_NULL, 0x0000)                      \
  X(MSG_GET, 0x0001)                       \
  X(MSG_GETCURRENT, 0x0002)                \
  X(MSG_GETDEFAULT, 0x0003)                \
  X(MSG_GETFIRST, 0x0004)                  \
  X(MSG_GETNEXT, 0x0005)                   \
  X(MSG_SET, 0x0006)                       \
  X(MSG_RESET, 0x0007)                     \
  X(MSG_QUERYSUPPORT, 0x0008)              \
  X(MSG_GETHELP, 0x0009)                   \
  X(MSG_GETLABEL, 0x000a)                  \
  X(MSG_GETLABELENUM, 0x000b)              \
  X(MSG_XFERREADY, 0x0101)                 \
  X(MSG_CLOSEDSREQ, 0x0102)                \
  X(MSG_CLOSEDSOK, 0x0103)                 \
  X(MSG_DEVICEEVENT, 0x0104)               \
  X(MSG_CHECKSTATUS, 0x0201)               \
  X(MSG_OPENDSM, 0x0301)                   \
  X(MSG_CLOSEDSM, 0x0302)                  \
  X(MSG_OPENDS, 0x0401)                    \
  X(MSG_CLOSEDS, 0x0402)                   \
  X(MSG_USERSELECT, 0x0403)                \
  X(MSG_DISABLEDS, 0x0501)                 \
  X(MSG_ENABLEDS, 0x0502)                  \
  X(MSG_ENABLEDSUIONLY, 0x0503)            \
  X(MSG_PROCESSEVENT, 0x0601)              \
  X(MSG_ENDXFER, 0x0701)                   \
  X(MSG_STOPFEEDER, 0x0702)                \
  X(MSG_CHANGEDIRECTORY, 0x0801)           \
  X(MSG_CREATEDIRECTORY, 0x0802)           \
  X(MSG_DELETE, 0x0803)                    \
  X(MSG_FORMATMEDIA, 0x0804)               \
  X(MSG_GETCLOSE, 0x0805)                  \
  X(MSG_GETFIRSTFILE, 0x0806)              \
  X(MSG_GETINFO, 0x0807)                   \
  X(MSG_GETNEXTFILE, 0x0808)               \
  X(MSG_RENAME, 0x0809)                    \
  X(MSG_COPY, 0x080a)                      \
  X(MSG_AUTOMATICCAPTUREDIRECTORY, 0x080b) \
  X(MSG_PASSTHRU, 0x0901)                  \
  X(MSG_REGISTER_CALLBACK, 0x0902)         \
  X(MSG_RESETALL, 0x0a01)

// ---------------------------------------------------------------------------
// Data argument types (DAT_)
// ---------------------------------------------------------------------------
#define TWAIN_DAT_LIST(X)             \
  X(DAT_NULL, 0x0000)                 \
  X(DAT_CAPABILITY, 0x0001)           \
  X(DAT_EVENT, 0x0002)                \
  X(DAT_IDENTITY, 0x0003)             \
  X(DAT_PARENT, 0x0004)               \
  X(DAT_PENDINGXFERS, 0x0005)         \
  X(DAT_SETUPMEMXFER, 0x0006)         \
  X(DAT_SETUPFILEXFER, 0x0007)        \
  X(DAT_STATUS, 0x0008)               \
  X(DAT_USERINTERFACE, 0x0009)        \
  X(DAT_XFERGROUP, 0x000a)            \
  X(DAT_TWUNKIDENTITY, 0x000b)        \
  X(DAT_CUSTOMDSDATA, 0x000c)         \
  X(DAT_DEVICEEVENT, 0x000d)          \
  X(DAT_FILESYSTEM, 0x000e)           \
  X(DAT_PASSTHRU, 0x000f)             \
  X(DAT_CALLBACK, 0x0010)             \
  X(DAT_STATUSUTF8, 0x0011)           \
  X(DAT_IMAGEINFO, 0x0101)            \
  X(DAT_IMAGELAYOUT, 0x0102)          \
  X(DAT_IMAGEMEMXFER, 0x0103)         \
  X(DAT_IMAGENATIVEXFER, 0x0104)      \
  X(DAT_IMAGEFILEXFER, 0x0105)        \
  X(DAT_CIECOLOR, 0x0106)             \
  X(DAT_GRAYRESPONSE, 0x0107)         \
  X(DAT_RGBRESPONSE, 0x0108)          \
  X(DAT_JPEGCOMPRESSION, 0x0109)      \
  X(DAT_PALETTE8, 0x010a)             \
  X(DAT_EXTIMAGEINFO, 0x010b)         \
  X(DAT_AUDIOFILEXFER, 0x0201)        \
  X(DAT_AUDIOINFO, 0x0202)            \
  X(DAT_AUDIONATIVEXFER, 0x0203)      \
  X(DAT_SETUPFILEXFER2, 0x0301)       \
  X(DAT_ICCPROFILE, 0x0401)           \
  X(DAT_IMAGEMEMFILEXFER, 0x0402)     \
  X(DAT_ENTRYPOINT, 0x0403)           \
  X(DAT_CUSTOMBASE, 0x8000)

// ---------------------------------------------------------------------------
// Item types (TWTY_)
// ---------------------------------------------------------------------------
#define TWAIN_TWTY_LIST(X) \
  X(TWTY_INT8, 0x0000)     \
  X(TWTY_INT16, 0x0001)    \
  X(TWTY_INT32, 0x0002)    \
  X(TWTY_UINT8, 0x0003)    \
  X(TWTY_UINT16, 0x0004)   \
  X(TWTY_UINT32, 0x0005)   \
  X(TWTY_BOOL, 0x0006)     \
  X(TWTY_FIX32, 0x0007)    \
  X(TWTY_FRAME, 0x0008)    \
  X(TWTY_STR32, 0x0009)    \
  X(TWTY_STR64, 0x000a)    \
  X(TWTY_STR128, 0x000b)   \
  X(TWTY_STR255, 0x000c)   \
  X(TWTY_STR1024, 0x000d)  \
  X(TWTY_UNI512, 0x000e)   \
  X(TWTY_HANDLE, 0x000f)

// ---------------------------------------------------------------------------
// Extended image information codes (TWEI_)
// ---------------------------------------------------------------------------
#define TWAIN_TWEI_LIST(X)               \
  X(TWEI_BARCODEX, 0x1200)               \
  X(TWEI_BARCODEY, 0x1201)               \
  X(TWEI_BARCODETEXT, 0x1202)            \
  X(TWEI_BARCODETYPE, 0x1203)            \
  X(TWEI_DESHADETOP, 0x1204)             \
  X(TWEI_DESHADELEFT, 0x1205)            \
  X(TWEI_DESHADEHEIGHT, 0x1206)          \
  X(TWEI_DESHADEWIDTH, 0x1207)           \
  X(TWEI_DESHADESIZE, 0x1208)            \
  X(TWEI_SPECKLESREMOVED, 0x1209)        \
  X(TWEI_HORZLINEXCOORD, 0x120a)         \
  X(TWEI_HORZLINEYCOORD, 0x120b)         \
  X(TWEI_HORZLINELENGTH, 0x120c)         \
  X(TWEI_HORZLINETHICKNESS, 0x120d)      \
  X(TWEI_VERTLINEXCOORD, 0x120e)         \
  X(TWEI_VERTLINEYCOORD, 0x120f)         \
  X(TWEI_VERTLINELENGTH, 0x1210)         \
  X(TWEI_VERTLINETHICKNESS, 0x1211)      \
  X(TWEI_PATCHCODE, 0x1212)              \
  X(TWEI_ENDORSEDTEXT, 0x1213)           \
  X(TWEI_FORMCONFIDENCE, 0x1214)         \
  X(TWEI_FORMTEMPLATEMATCH, 0x1215)      \
  X(TWEI_FORMTEMPLATEPAGEMATCH, 0x1216)  \
  X(TWEI_FORMHORZDOCOFFSET, 0x1217)      \
  X(TWEI_FORMVERTDOCOFFSET, 0x1218)      \
  X(TWEI_BARCODECOUNT, 0x1219)           \
  X(TWEI_BARCODECONFIDENCE, 0x121a)      \
  X(TWEI_BARCODEROTATION, 0x121b)        \
  X(TWEI_BARCODETEXTLENGTH, 0x121c)      \
  X(TWEI_DESHADECOUNT, 0x121d)           \
  X(TWEI_DESHADEBLACKCOUNTOLD, 0x121e)   \
  X(TWEI_DESHADEBLACKCOUNTNEW, 0x121f)   \
  X(TWEI_DESHADEBLACKRLMIN, 0x1220)      \
  X(TWEI_DESHADEBLACKRLMAX, 0x1221)      \
  X(TWEI_DESHADEWHITECOUNTOLD, 0x1222)   \
  X(TWEI_DESHADEWHITECOUNTNEW, 0x1223)   \
  X(TWEI_DESHADEWHITERLMIN, 0x1224)      \
  X(TWEI_DESHADEWHITERLAVE, 0x1225)      \
  X(TWEI_DESHADEWHITERLMAX, 0x1226)      \
  X(TWEI_BLACKSPECKLESREMOVED, 0x1227)   \
  X(TWEI_WHITESPECKLESREMOVED, 0x1228)   \
  X(TWEI_HORZLINECOUNT, 0x1229)          \
  X(TWEI_VERTLINECOUNT, 0x122a)          \
  X(TWEI_DESKEWSTATUS, 0x122b)           \
  X(TWEI_SKEWORIGINALANGLE, 0x122c)      \
  X(TWEI_SKEWFINALANGLE, 0x122d)         \
  X(TWEI_SKEWCONFIDENCE, 0x122e)         \
  X(TWEI_SKEWWINDOWX1, 0x122f)           \
  X(TWEI_SKEWWINDOWY1, 0x1230)           \
  X(TWEI_SKEWWINDOWX2, 0x1231)           \
  X(TWEI_SKEWWINDOWY2, 0x1232)           \
  X(TWEI_SKEWWINDOWX3, 0x1233)           \
  X(TWEI_SKEWWINDOWY3, 0x1234)           \
  X(TWEI_SKEWWINDOWX4, 0x1235)           \
  X(TWEI_SKEWWINDOWY4, 0x1236)           \
  X(TWEI_BOOKNAME, 0x1238)               \
  X(TWEI_CHAPTERNUMBER, 0x1239)          \
  X(TWEI_DOCUMENTNUMBER, 0x123a)         \
  X(TWEI_PAGENUMBER, 0x123b)             \
  X(TWEI_CAMERA, 0x123c)                 \
  X(TWEI_FRAMENUMBER, 0x123d)            \
  X(TWEI_FRAME, 0x123e)                  \
  X(TWEI_PIXELFLAVOR, 0x123f)            \
  X(TWEI_ICCPROFILE, 0x1240)             \
  X(TWEI_LASTSEGMENT, 0x1241)            \
  X(TWEI_SEGMENTNUMBER, 0x1242)          \
  X(TWEI_MAGDATA, 0x1243)                \
  X(TWEI_MAGTYPE, 0x1244)                \
  X(TWEI_PAGESIDE, 0x1245)               \
  X(TWEI_FILESYSTEMSOURCE, 0x1246)       \
  X(TWEI_IMAGEMERGED, 0x1247)            \
  X(TWEI_MAGDATALENGTH, 0x1248)          \
  X(TWEI_PAPERCOUNT, 0x1249)             \
  X(TWEI_PRINTERTEXT, 0x124a)

// ---------------------------------------------------------------------------
// Capabilities (CAP_, ICAP_); custom capabilities start at CAP_CUSTOMBASE
// ---------------------------------------------------------------------------
#define TWAIN_CAP_LIST(X)                           \
  X(CAP_XFERCOUNT, 0x0001)                          \
  X(ICAP_COMPRESSION, 0x0100)                       \
  X(ICAP_PIXELTYPE, 0x0101)                         \
  X(ICAP_UNITS, 0x0102)                             \
  X(ICAP_XFERMECH, 0x0103)                          \
  X(CAP_AUTHOR, 0x1000)                             \
  X(CAP_CAPTION, 0x1001)                            \
  X(CAP_FEEDERENABLED, 0x1002)                      \
  X(CAP_FEEDERLOADED, 0x1003)                       \
  X(CAP_TIMEDATE, 0x1004)                           \
  X(CAP_SUPPORTEDCAPS, 0x1005)                      \
  X(CAP_EXTENDEDCAPS, 0x1006)                       \
  X(CAP_AUTOFEED, 0x1007)                           \
  X(CAP_CLEARPAGE, 0x1008)                          \
  X(CAP_FEEDPAGE, 0x1009)                           \
  X(CAP_REWINDPAGE, 0x100a)                         \
  X(CAP_INDICATORS, 0x100b)                         \
  X(CAP_SUPPORTEDCAPSEXT, 0x100c)                   \
  X(CAP_PAPERDETECTABLE, 0x100d)                    \
  X(CAP_UICONTROLLABLE, 0x100e)                     \
  X(CAP_DEVICEONLINE, 0x100f)                       \
  X(CAP_AUTOSCAN, 0x1010)                           \
  X(CAP_THUMBNAILSENABLED, 0x1011)                  \
  X(CAP_DUPLEX, 0x1012)                             \
  X(CAP_DUPLEXENABLED, 0x1013)                      \
  X(CAP_ENABLEDSUIONLY, 0x1014)                     \
  X(CAP_CUSTOMDSDATA, 0x1015)                       \
  X(CAP_ENDORSER, 0x1016)                           \
  X(CAP_JOBCONTROL, 0x1017)                         \
  X(CAP_ALARMS, 0x1018)                             \
  X(CAP_ALARMVOLUME, 0x1019)                        \
  X(CAP_AUTOMATICCAPTURE, 0x101a)                   \
  X(CAP_TIMEBEFOREFIRSTCAPTURE, 0x101b)             \
  X(CAP_TIMEBETWEENCAPTURES, 0x101c)                \
  X(CAP_CLEARBUFFERS, 0x101d)                       \
  X(CAP_MAXBATCHBUFFERS, 0x101e)                    \
  X(CAP_DEVICETIMEDATE, 0x101f)                     \
  X(CAP_POWERSUPPLY, 0x1020)                        \
  X(CAP_CAMERAPREVIEWUI, 0x1021)                    \
  X(CAP_DEVICEEVENT, 0x1022)                        \
  X(CAP_SERIALNUMBER, 0x1024)                       \
  X(CAP_PRINTER, 0x1026)                            \
  X(CAP_PRINTERENABLED, 0x1027)                     \
  X(CAP_PRINTERINDEX, 0x1028)                       \
  X(CAP_PRINTERMODE, 0x1029)                        \
  X(CAP_PRINTERSTRING, 0x102a)                      \
  X(CAP_PRINTERSUFFIX, 0x102b)                      \
  X(CAP_LANGUAGE, 0x102c)                           \
  X(CAP_FEEDERALIGNMENT, 0x102d)                    \
  X(CAP_FEEDERORDER, 0x102e)                        \
  X(CAP_REACQUIREALLOWED, 0x1030)                   \
  X(CAP_PASSTHRU, 0x1031)                           \
  X(CAP_BATTERYMINUTES, 0x1032)                     \
  X(CAP_BATTERYPERCENTAGE, 0x1033)                  \
  X(CAP_CAMERASIDE, 0x1034)                         \
  X(CAP_SEGMENTED, 0x1035)                          \
  X(CAP_CAMERAENABLED, 0x1036)                      \
  X(CAP_CAMERAORDER, 0x1037)                        \
  X(CAP_MICRENABLED, 0x1038)                        \
  X(CAP_FEEDERPREP, 0x1039)                         \
  X(CAP_FEEDERPOCKET, 0x103a)                       \
  X(CAP_AUTOMATICSENSEMEDIUM, 0x103b)               \
  X(CAP_CUSTOMINTERFACEGUID, 0x103c)                \
  X(ICAP_AUTOBRIGHT, 0x1100)                        \
  X(ICAP_BRIGHTNESS, 0x1101)                        \
  X(ICAP_CONTRAST, 0x1103)                          \
  X(ICAP_CUSTHALFTONE, 0x1104)                      \
  X(ICAP_EXPOSURETIME, 0x1105)                      \
  X(ICAP_FILTER, 0x1106)                            \
  X(ICAP_FLASHUSED, 0x1107)                         \
  X(ICAP_GAMMA, 0x1108)                             \
  X(ICAP_HALFTONES, 0x1109)                         \
  X(ICAP_HIGHLIGHT, 0x110a)                         \
  X(ICAP_IMAGEFILEFORMAT, 0x110c)                   \
  X(ICAP_LAMPSTATE, 0x110d)                         \
  X(ICAP_LIGHTSOURCE, 0x110e)                       \
  X(ICAP_ORIENTATION, 0x1110)                       \
  X(ICAP_PHYSICALWIDTH, 0x1111)                     \
  X(ICAP_PHYSICALHEIGHT, 0x1112)                    \
  X(ICAP_SHADOW, 0x1113)                            \
  X(ICAP_FRAMES, 0x1114)                            \
  X(ICAP_XNATIVERESOLUTION, 0x1116)                 \
  X(ICAP_YNATIVERESOLUTION, 0x1117)                 \
  X(ICAP_XRESOLUTION, 0x1118)                       \
  X(ICAP_YRESOLUTION, 0x1119)                       \
  X(ICAP_MAXFRAMES, 0x111a)                         \
  X(ICAP_TILES, 0x111b)                             \
  X(ICAP_BITORDER, 0x111c)                          \
  X(ICAP_CCITTKFACTOR, 0x111d)                      \
  X(ICAP_LIGHTPATH, 0x111e)                         \
  X(ICAP_PIXELFLAVOR, 0x111f)                       \
  X(ICAP_PLANARCHUNKY, 0x1120)                      \
  X(ICAP_ROTATION, 0x1121)                          \
  X(ICAP_SUPPORTEDSIZES, 0x1122)                    \
  X(ICAP_THRESHOLD, 0x1123)                         \
  X(ICAP_XSCALING, 0x1124)                          \
  X(ICAP_YSCALING, 0x1125)                          \
  X(ICAP_BITORDERCODES, 0x1126)                     \
  X(ICAP_PIXELFLAVORCODES, 0x1127)                  \
  X(ICAP_JPEGPIXELTYPE, 0x1128)                     \
  X(ICAP_TIMEFILL, 0x112a)                          \
  X(ICAP_BITDEPTH, 0x112b)                          \
  X(ICAP_BITDEPTHREDUCTION, 0x112c)                 \
  X(ICAP_UNDEFINEDIMAGESIZE, 0x112d)                \
  X(ICAP_IMAGEDATASET, 0x112e)                      \
  X(ICAP_EXTIMAGEINFO, 0x112f)                      \
  X(ICAP_MINIMUMHEIGHT, 0x1130)                     \
  X(ICAP_MINIMUMWIDTH, 0x1131)                      \
  X(ICAP_AUTODISCARDBLANKPAGES, 0x1134)             \
  X(ICAP_FLIPROTATION, 0x1136)                      \
  X(ICAP_BARCODEDETECTIONENABLED, 0x1137)           \
  X(ICAP_SUPPORTEDBARCODETYPES, 0x1138)             \
  X(ICAP_BARCODEMAXSEARCHPRIORITIES, 0x1139)        \
  X(ICAP_BARCODESEARCHPRIORITIES, 0x113a)           \
  X(ICAP_BARCODESEARCHMODE, 0x113b)                 \
  X(ICAP_BARCODEMAXRETRIES, 0x113c)                 \
  X(ICAP_BARCODETIMEOUT, 0x113d)                    \
  X(ICAP_ZOOMFACTOR, 0x113e)                        \
  X(ICAP_PATCHCODEDETECTIONENABLED, 0x113f)         \
  X(ICAP_SUPPORTEDPATCHCODETYPES, 0x1140)           \
  X(ICAP_PATCHCODEMAXSEARCHPRIORITIES, 0x1141)      \
  X(ICAP_PATCHCODESEARCHPRIORITIES, 0x1142)         \
  X(ICAP_PATCHCODESEARCHMODE, 0x1143)               \
  X(ICAP_PATCHCODEMAXRETRIES, 0x1144)               \
  X(ICAP_PATCHCODETIMEOUT, 0x1145)                  \
  X(ICAP_FLASHUSED2, 0x1146)                        \
  X(ICAP_IMAGEFILTER, 0x1147)                       \
  X(ICAP_NOISEFILTER, 0x1148)                       \
  X(ICAP_OVERSCAN, 0x1149)                          \
  X(ICAP_AUTOMATICBORDERDETECTION, 0x1150)          \
  X(ICAP_AUTOMATICDESKEW, 0x1151)                   \
  X(ICAP_AUTOMATICROTATE, 0x1152)                   \
  X(ICAP_JPEGQUALITY, 0x1153)                       \
  X(ICAP_FEEDERTYPE, 0x1154)                        \
  X(ICAP_ICCPROFILE, 0x1155)                        \
  X(ICAP_AUTOSIZE, 0x1156)                          \
  X(ICAP_AUTOMATICCROPUSESFRAME, 0x1157)            \
  X(ICAP_AUTOMATICLENGTHDETECTION, 0x1158)          \
  X(ICAP_AUTOMATICCOLORENABLED, 0x1159)             \
  X(ICAP_AUTOMATICCOLORNONCOLORPIXELTYPE, 0x115a)   \
  X(ICAP_COLORMANAGEMENTENABLED, 0x115b)            \
  X(ICAP_IMAGEMERGE, 0x115c)                        \
  X(ICAP_IMAGEMERGEHEIGHTTHRESHOLD, 0x115d)         \
  X(ICAP_SUPPORTEDEXTIMAGEINFO, 0x115e)

// Turns each X(name, value) of a list into an enumerator. The comma at the end of every entry lets
// another enumerator follow the list directly, as with MSG_CUSTOMBASE, and is also allowed before
// the closing brace.
#define TWAIN_ENUM_ENTRY(name, value) name = value,
enum : TW_UINT16 { TWAIN_TWRC_LIST(TWAIN_ENUM_ENTRY) };
// Condition codes overlap the return codes in number: TWRC_CANCEL and TWCC_NODS are both 3. The
// enums are unnamed and convert to integers freely, so comparing against the wrong set compiles
// without an error.
enum : TW_UINT16 { TWAIN_TWCC_LIST(TWAIN_ENUM_ENTRY) };
// MSG_CUSTOMBASE stands outside the list, so a table built from TWAIN_MSG_LIST has no entry for
// it. DAT_CUSTOMBASE, by contrast, is an entry of its list and does appear in such a table.
enum : TW_UINT16 { TWAIN_MSG_LIST(TWAIN_ENUM_ENTRY) MSG_CUSTOMBASE = 0x8000 };
enum : TW_UINT16 { TWAIN_DAT_LIST(TWAIN_ENUM_ENTRY) };
// The item types run from 0 to 15 without a gap. A type added to the list also needs a case in
// TwainItemSize, which would otherwise return 0 for it, and in TwainItemNumber if it is numeric.
enum : TW_UINT16 { TWAIN_TWTY_LIST(TWAIN_ENUM_ENTRY) };
// The codes are not continuous: 0x1237 is absent between TWEI_SKEWWINDOWY4 and TWEI_BOOKNAME. Look
// names up by value; a position counted from TWEI_BARCODEX would be off by one from there on.
enum : TW_UINT16 { TWAIN_TWEI_LIST(TWAIN_ENUM_ENTRY) };
// CAP_ and ICAP_ names share one number space, so the value alone identifies a capability and no
// two entries may repeat one. The ranges have gaps, for example 0x1102 and 0x1023, so this list
// can't be indexed by value either.
enum : TW_UINT16 { TWAIN_CAP_LIST(TWAIN_ENUM_ENTRY) CAP_CUSTOMBASE = 0x8000 };
#undef TWAIN_ENUM_ENTRY

// ---------------------------------------------------------------------------
// Container types (TWON_) and "don't care" values
// ---------------------------------------------------------------------------
enum : TW_UINT16 {
  // These first four values are the ones that go in TW_CAPABILITY.ConType, and each selects the
  // record of the same name. The later constants in this enum are not container types.
  TWON_ARRAY = 3,
  TWON_ENUMERATION = 4,
  TWON_ONEVALUE = 5,
  TWON_RANGE = 6,
  TWON_ICONID = 962,
  TWON_DSMID = 461,
  TWON_DSMCODEID = 63,
  TWON_DONTCARE8 = 0xff,
  TWON_DONTCARE16 = 0xffff,
};
// A macro because the value needs 32 bits and the enum above is limited to 16. The cast keeps it
// unsigned, so it compares equal to a TW_UINT32 field filled with ones.
#define TWON_DONTCARE32 ((TW_UINT32)0xffffffffu)

// The protocol version this system speaks.
#define TWAIN_PROTOCOL_MAJOR 2
// Major and minor numbers are compared in that order: 1.9 is older than 2.1 although its minor
// number is higher.
#define TWAIN_PROTOCOL_MINOR 1

// Languages and countries (only those the system announces).
enum : TW_UINT16 { TWLG_USA = 13, TWLG_ENGLISH_USA = 13, TWLG_ENGLISH = 2 };
enum : TW_UINT16 { TWCY_USA = 1 };

// Memory flags (TW_MEMORY.Flags).
enum : TW_UINT32 {
  // Two independent choices are combined with |: the first three bits name the owner who must free
  // the memory, the last two tell what TheMem holds. An application passing its own plain buffer
  // sets TWMF_APPOWNS | TWMF_POINTER = 0x0009.
  TWMF_APPOWNS = 0x0001,
  TWMF_DSMOWNS = 0x0002,
  TWMF_DSOWNS = 0x0004,
  TWMF_POINTER = 0x0008,
  TWMF_HANDLE = 0x0010,
};

// Query support flags (MSG_QUERYSUPPORT answers).
enum : TW_INT32 {
  // Bits to be combined, one for each operation a capability accepts. A read-only capability that
  // answers the three kinds of get gives 1 + 4 + 8 = 13, and one that accepts everything gives 31.
  // Test single bits, not the whole value.
  TWQC_GET = 0x0001,
  TWQC_SET = 0x0002,
  TWQC_GETDEFAULT = 0x0004,
  TWQC_GETCURRENT = 0x0008,
  TWQC_RESET = 0x0010,
};

// Boolean values.
#define TWAIN_FALSE 0
#define TWAIN_TRUE 1

// ---------------------------------------------------------------------------
// Capability values
// ---------------------------------------------------------------------------
// ICAP_XFERMECH
enum : TW_UINT16 { TWSX_NATIVE = 0, TWSX_FILE = 1, TWSX_MEMORY = 2, TWSX_FILE2 = 3, TWSX_MEMFILE = 4 };

// ICAP_PIXELTYPE
enum : TW_UINT16 {
  // The pixel type alone does not say how to draw the bits. For TWPT_BW and TWPT_GRAY,
  // ICAP_PIXELFLAVOR decides whether 0 is black (TWPF_CHOCOLATE) or white (TWPF_VANILLA); for
  // TWPT_PALETTE the pixels are indexes into a TW_PALETTE8.
  TWPT_BW = 0,
  TWPT_GRAY = 1,
  TWPT_RGB = 2,
  TWPT_PALETTE = 3,
  TWPT_CMY = 4,
  TWPT_CMYK = 5,
  TWPT_YUV = 6,
  TWPT_YUVK = 7,
  TWPT_CIEXYZ = 8,
  TWPT_LAB = 9,
  TWPT_SRGB = 10,
  TWPT_SCRGB = 11,
  TWPT_INFRARED = 16,
};

// ICAP_COMPRESSION
enum : TW_UINT16 {
  // The same codes appear in the Compression fields of TW_IMAGEINFO and TW_IMAGEMEMXFER. With
  // anything but TWCP_NONE the buffer holds an encoded stream, so its rows can't be reached by
  // multiplying with BytesPerRow.
  TWCP_NONE = 0,
  TWCP_PACKBITS = 1,
  TWCP_GROUP31D = 2,
  TWCP_GROUP31DEOL = 3,
  TWCP_GROUP32D = 4,
  TWCP_GROUP4 = 5,
  TWCP_JPEG = 6,
  TWCP_LZW = 7,
  TWCP_JBIG = 8,
  TWCP_PNG = 9,
  TWCP_RLE4 = 10,
  TWCP_RLE8 = 11,
  TWCP_BITFIELDS = 12,
  TWCP_ZIP = 13,
  TWCP_JPEG2000 = 14,
};

// ICAP_UNITS
enum : TW_UINT16 {
  // The unit applies to frames, physical sizes and resolutions alike. One inch equals 2.54
  // centimeters, 6 picas, 72 points, 1440 twips or 25.4 millimeters, so 300 dots per inch becomes
  // about 118.1 per centimeter. TWUN_PIXELS has no fixed length and depends on the resolution.
  TWUN_INCHES = 0,
  TWUN_CENTIMETERS = 1,
  TWUN_PICAS = 2,
  TWUN_POINTS = 3,
  TWUN_TWIPS = 4,
  TWUN_PIXELS = 5,
  TWUN_MILLIMETERS = 6,
};

// ICAP_PIXELFLAVOR
enum : TW_UINT16 { TWPF_CHOCOLATE = 0, TWPF_VANILLA = 1 };

// ICAP_ORIENTATION
enum : TW_UINT16 {
  TWOR_ROT0 = 0,
  TWOR_ROT90 = 1,
  TWOR_ROT180 = 2,
  TWOR_ROT270 = 3,
  // Portrait and landscape are second names for two of the rotations, not extra values. Landscape
  // is the 270 degree rotation (3), not the 90 degree one, and a switch that lists both names of a
  // pair does not compile.
  TWOR_PORTRAIT = TWOR_ROT0,
  TWOR_LANDSCAPE = TWOR_ROT270,
};

// ICAP_LIGHTPATH
enum : TW_UINT16 { TWLP_REFLECTIVE = 0, TWLP_TRANSMISSIVE = 1 };

// CAP_DUPLEX
enum : TW_UINT16 { TWDX_NONE = 0, TWDX_1PASSDUPLEX = 1, TWDX_2PASSDUPLEX = 2 };

// CAP_CAMERASIDE and TWEI_PAGESIDE
enum : TW_UINT16 { TWCS_BOTH = 0, TWCS_TOP = 1, TWCS_BOTTOM = 2 };

// ICAP_BITORDER
enum : TW_UINT16 { TWBO_LSBFIRST = 0, TWBO_MSBFIRST = 1 };

// TW_PALETTE8.PaletteType
enum : TW_UINT16 { TWPA_RGB = 0, TWPA_GRAY = 1, TWPA_CMY = 2 };

// ICAP_IMAGEFILEFORMAT
enum : TW_UINT16 {
  // The file format goes in the Format field of either file set-up record. It is independent of
  // the TWCP_ compression codes, so PNG is 7 here but 9 there. The numbers skip 12.
  TWFF_TIFF = 0,
  TWFF_PICT = 1,
  TWFF_BMP = 2,
  TWFF_XBM = 3,
  TWFF_JFIF = 4,
  TWFF_FPX = 5,
  TWFF_TIFFMULTI = 6,
  TWFF_PNG = 7,
  TWFF_SPIFF = 8,
  TWFF_EXIF = 9,
  TWFF_PDF = 10,
  TWFF_JP2 = 11,
  TWFF_JPX = 13,
  TWFF_DEJAVU = 14,
  TWFF_PDFA = 15,
  TWFF_PDFA2 = 16,
};

// ICAP_SUPPORTEDSIZES
enum : TW_UINT16 {
  TWSS_NONE = 0,
  TWSS_A4 = 1,
  // Several sizes have two names for one number, such as this one and TWSS_A4. A lookup from
  // number to name therefore has to pick one of them, and a switch can list just one.
  TWSS_A4LETTER = 1,
  TWSS_JISB5 = 2,
  // The plain B5 name means the JIS size, the same as TWSS_JISB5, while the plain B3, B4 and B6
  // names mean ISO sizes. ISO B5 is a separate value, 29, and the two sheets differ in size.
  TWSS_B5LETTER = 2,
  TWSS_USLETTER = 3,
  TWSS_USLEGAL = 4,
  TWSS_A5 = 5,
  TWSS_ISOB4 = 6,
  TWSS_B4 = 6,
  TWSS_ISOB6 = 7,
  TWSS_B6 = 7,
  TWSS_USLEDGER = 9,
  TWSS_USEXECUTIVE = 10,
  TWSS_A3 = 11,
  TWSS_ISOB3 = 12,
  TWSS_B3 = 12,
  TWSS_A6 = 13,
  TWSS_C4 = 14,
  TWSS_C5 = 15,
  TWSS_C6 = 16,
  TWSS_4A0 = 17,
  TWSS_2A0 = 18,
  TWSS_A0 = 19,
  TWSS_A1 = 20,
  TWSS_A2 = 21,
  TWSS_A7 = 22,
  TWSS_A8 = 23,
  TWSS_A9 = 24,
  TWSS_A10 = 25,
  TWSS_ISOB0 = 26,
  TWSS_ISOB1 = 27,
  TWSS_ISOB2 = 28,
  TWSS_ISOB5 = 29,
  TWSS_ISOB7 = 30,
  TWSS_ISOB8 = 31,
  TWSS_ISOB9 = 32,
  TWSS_ISOB10 = 33,
  TWSS_JISB0 = 34,
  TWSS_JISB1 = 35,
  TWSS_JISB2 = 36,
  TWSS_JISB3 = 37,
  TWSS_JISB4 = 38,
  TWSS_JISB6 = 39,
  TWSS_JISB7 = 40,
  TWSS_JISB8 = 41,
  TWSS_JISB9 = 42,
  TWSS_JISB10 = 43,
  TWSS_C0 = 44,
  TWSS_C1 = 45,
  TWSS_C2 = 46,
  TWSS_C3 = 47,
  TWSS_C7 = 48,
  TWSS_C8 = 49,
  TWSS_C9 = 50,
  TWSS_C10 = 51,
  TWSS_USSTATEMENT = 52,
  TWSS_BUSINESSCARD = 53,
};

// CAP_DEVICEEVENT / TW_DEVICEEVENT.Event
enum : TW_UINT16 {
  TWDE_CUSTOMEVENTS = 0x8000,
  // Zero is a real event, so a zero-filled TW_DEVICEEVENT reads as this one and can't serve as a
  // "no event" mark.
  TWDE_CHECKAUTOMATICCAPTURE = 0,
  TWDE_CHECKBATTERY = 1,
  TWDE_CHECKDEVICEONLINE = 2,
  TWDE_CHECKFLASH = 3,
  TWDE_CHECKPOWERSUPPLY = 4,
  TWDE_CHECKRESOLUTION = 5,
  TWDE_DEVICEADDED = 6,
  TWDE_DEVICEOFFLINE = 7,
  TWDE_DEVICEREADY = 8,
  TWDE_DEVICEREMOVED = 9,
  TWDE_IMAGECAPTURED = 10,
  TWDE_IMAGEDELETED = 11,
  TWDE_PAPERDOUBLEFEED = 12,
  TWDE_PAPERJAM = 13,
  TWDE_LAMPFAILURE = 14,
  TWDE_POWERSAVE = 15,
  TWDE_POWERSAVENOTIFY = 16,
};

// ---------------------------------------------------------------------------
// Layout checks: the records keep the Windows layout, with pointers native.
// ---------------------------------------------------------------------------
#define TWAIN_CHECK_OFFSET(type, field, offset) \
  static_assert(offsetof(type, field) == (offset), #type "." #field " offset")

static_assert(sizeof(TW_STR32) == 34 && sizeof(TW_STR64) == 66 && sizeof(TW_STR128) == 130, "strings");
// The 2048 requires a four-byte wchar_t: 512 * 4. Building with two-byte wide characters stops
// here instead of producing records the other side would read differently.
static_assert(sizeof(TW_STR255) == 256 && sizeof(TW_STR1024) == 1026 && sizeof(TW_UNI512) == 2048,
              "strings");
static_assert(sizeof(TW_UINT32) == 4 && sizeof(TW_HANDLE) == sizeof(void*), "basic types");

static_assert(sizeof(TW_FIX32) == 4, "TW_FIX32");
// Each offset check stops the build when a field moves, and its message names the type and field.
// Together with the size checks they catch a reordered field, a changed type or a lost pack
// directive before any data is exchanged.
TWAIN_CHECK_OFFSET(TW_FIX32, Frac, 2);
static_assert(sizeof(TW_FRAME) == 16, "TW_FRAME");
TWAIN_CHECK_OFFSET(TW_FRAME, Top, 4);
TWAIN_CHECK_OFFSET(TW_FRAME, Right, 8);
TWAIN_CHECK_OFFSET(TW_FRAME, Bottom, 12);

static_assert(sizeof(TW_VERSION) == 42, "TW_VERSION");
TWAIN_CHECK_OFFSET(TW_VERSION, MinorNum, 2);
TWAIN_CHECK_OFFSET(TW_VERSION, Language, 4);
TWAIN_CHECK_OFFSET(TW_VERSION, Country, 6);
TWAIN_CHECK_OFFSET(TW_VERSION, Info, 8);

// The parts add up without padding: 4 + 42 + 2 + 2 + 4 + 3 * 34 = 156. With natural alignment the
// total would be larger.
static_assert(sizeof(TW_IDENTITY) == 156, "TW_IDENTITY");
TWAIN_CHECK_OFFSET(TW_IDENTITY, Version, 4);
TWAIN_CHECK_OFFSET(TW_IDENTITY, ProtocolMajor, 46);
TWAIN_CHECK_OFFSET(TW_IDENTITY, ProtocolMinor, 48);
TWAIN_CHECK_OFFSET(TW_IDENTITY, SupportedGroups, 50);
TWAIN_CHECK_OFFSET(TW_IDENTITY, Manufacturer, 54);
TWAIN_CHECK_OFFSET(TW_IDENTITY, ProductFamily, 88);
TWAIN_CHECK_OFFSET(TW_IDENTITY, ProductName, 122);

TWAIN_CHECK_OFFSET(TW_ARRAY, NumItems, 2);
TWAIN_CHECK_OFFSET(TW_ARRAY, ItemList, 6);
TWAIN_CHECK_OFFSET(TW_ENUMERATION, NumItems, 2);
TWAIN_CHECK_OFFSET(TW_ENUMERATION, CurrentIndex, 6);
TWAIN_CHECK_OFFSET(TW_ENUMERATION, DefaultIndex, 10);
// 2 bytes for the type and three 32-bit fields put the list at 14. Four-byte items therefore start
// on an address that is not a multiple of four, which is why TwainItemNumber copies the bytes
// instead of dereferencing a typed pointer.
TWAIN_CHECK_OFFSET(TW_ENUMERATION, ItemList, 14);
static_assert(sizeof(TW_ONEVALUE) == 6, "TW_ONEVALUE");
TWAIN_CHECK_OFFSET(TW_ONEVALUE, Item, 2);
static_assert(sizeof(TW_RANGE) == 22, "TW_RANGE");
TWAIN_CHECK_OFFSET(TW_RANGE, MinValue, 2);
TWAIN_CHECK_OFFSET(TW_RANGE, MaxValue, 6);
TWAIN_CHECK_OFFSET(TW_RANGE, StepSize, 10);
TWAIN_CHECK_OFFSET(TW_RANGE, DefaultValue, 14);
TWAIN_CHECK_OFFSET(TW_RANGE, CurrentValue, 18);

// Records with pointers are checked with sizeof(void*), so the same checks hold for both pointer
// widths: this one is 12 bytes on a 64-bit system and 8 on a 32-bit one.
static_assert(sizeof(TW_CAPABILITY) == 4 + sizeof(void*), "TW_CAPABILITY");
TWAIN_CHECK_OFFSET(TW_CAPABILITY, ConType, 2);
TWAIN_CHECK_OFFSET(TW_CAPABILITY, hContainer, 4);

// 10 bytes on a 64-bit system. Without packing the record would be padded to 16, to keep its
// pointer aligned in an array.
static_assert(sizeof(TW_EVENT) == sizeof(void*) + 2, "TW_EVENT");
TWAIN_CHECK_OFFSET(TW_EVENT, TWMessage, sizeof(void*));

static_assert(sizeof(TW_USERINTERFACE) == 4 + sizeof(void*), "TW_USERINTERFACE");
TWAIN_CHECK_OFFSET(TW_USERINTERFACE, ModalUI, 2);
TWAIN_CHECK_OFFSET(TW_USERINTERFACE, hParent, 4);

static_assert(sizeof(TW_PENDINGXFERS) == 6, "TW_PENDINGXFERS");
TWAIN_CHECK_OFFSET(TW_PENDINGXFERS, EOJ, 2);
static_assert(sizeof(TW_STATUS) == 4, "TW_STATUS");
TWAIN_CHECK_OFFSET(TW_STATUS, Data, 2);

static_assert(sizeof(TW_SETUPMEMXFER) == 12, "TW_SETUPMEMXFER");
TWAIN_CHECK_OFFSET(TW_SETUPMEMXFER, MaxBufSize, 4);
TWAIN_CHECK_OFFSET(TW_SETUPMEMXFER, Preferred, 8);

static_assert(sizeof(TW_MEMORY) == 8 + sizeof(void*), "TW_MEMORY");
TWAIN_CHECK_OFFSET(TW_MEMORY, Length, 4);
TWAIN_CHECK_OFFSET(TW_MEMORY, TheMem, 8);

// On a 64-bit system 26 + 16 = 42 bytes. TW_MEMORY is checked first on its own, so a failure in
// this line alone points to the fields in front of Memory.
static_assert(sizeof(TW_IMAGEMEMXFER) == 26 + sizeof(TW_MEMORY), "TW_IMAGEMEMXFER");
TWAIN_CHECK_OFFSET(TW_IMAGEMEMXFER, BytesPerRow, 2);
TWAIN_CHECK_OFFSET(TW_IMAGEMEMXFER, Columns, 6);
TWAIN_CHECK_OFFSET(TW_IMAGEMEMXFER, Rows, 10);
TWAIN_CHECK_OFFSET(TW_IMAGEMEMXFER, XOffset, 14);
TWAIN_CHECK_OFFSET(TW_IMAGEMEMXFER, YOffset, 18);
TWAIN_CHECK_OFFSET(TW_IMAGEMEMXFER, BytesWritten, 22);
TWAIN_CHECK_OFFSET(TW_IMAGEMEMXFER, Memory, 26);

static_assert(sizeof(TW_IMAGEINFO) == 42, "TW_IMAGEINFO");
TWAIN_CHECK_OFFSET(TW_IMAGEINFO, YResolution, 4);
TWAIN_CHECK_OFFSET(TW_IMAGEINFO, ImageWidth, 8);
TWAIN_CHECK_OFFSET(TW_IMAGEINFO, ImageLength, 12);
TWAIN_CHECK_OFFSET(TW_IMAGEINFO, SamplesPerPixel, 16);
TWAIN_CHECK_OFFSET(TW_IMAGEINFO, BitsPerSample, 18);
TWAIN_CHECK_OFFSET(TW_IMAGEINFO, BitsPerPixel, 34);
TWAIN_CHECK_OFFSET(TW_IMAGEINFO, Planar, 36);
TWAIN_CHECK_OFFSET(TW_IMAGEINFO, PixelType, 38);
TWAIN_CHECK_OFFSET(TW_IMAGEINFO, Compression, 40);

static_assert(sizeof(TW_IMAGELAYOUT) == 28, "TW_IMAGELAYOUT");
TWAIN_CHECK_OFFSET(TW_IMAGELAYOUT, DocumentNumber, 16);
TWAIN_CHECK_OFFSET(TW_IMAGELAYOUT, PageNumber, 20);
TWAIN_CHECK_OFFSET(TW_IMAGELAYOUT, FrameNumber, 24);

static_assert(sizeof(TW_SETUPFILEXFER) == 260, "TW_SETUPFILEXFER");
TWAIN_CHECK_OFFSET(TW_SETUPFILEXFER, Format, 256);
TWAIN_CHECK_OFFSET(TW_SETUPFILEXFER, VRefNum, 258);

// 8 + 2 + 2 + 2 + 4 = 18 bytes on a 64-bit system. The last 32-bit field follows three 16-bit ones
// directly at 14, where natural alignment would put it at 16.
static_assert(sizeof(TW_SETUPFILEXFER2) == sizeof(void*) + 10, "TW_SETUPFILEXFER2");
TWAIN_CHECK_OFFSET(TW_SETUPFILEXFER2, FileNameType, sizeof(void*));
TWAIN_CHECK_OFFSET(TW_SETUPFILEXFER2, Format, sizeof(void*) + 2);
TWAIN_CHECK_OFFSET(TW_SETUPFILEXFER2, VRefNum, sizeof(void*) + 4);
TWAIN_CHECK_OFFSET(TW_SETUPFILEXFER2, parID, sizeof(void*) + 6);

static_assert(sizeof(TW_ELEMENT8) == 4, "TW_ELEMENT8");
static_assert(sizeof(TW_PALETTE8) == 1028, "TW_PALETTE8");
TWAIN_CHECK_OFFSET(TW_PALETTE8, PaletteType, 2);
TWAIN_CHECK_OFFSET(TW_PALETTE8, Colors, 4);

static_assert(sizeof(TW_INFO) == 8 + sizeof(void*), "TW_INFO");
TWAIN_CHECK_OFFSET(TW_INFO, ItemType, 2);
TWAIN_CHECK_OFFSET(TW_INFO, NumItems, 4);
TWAIN_CHECK_OFFSET(TW_INFO, ReturnCode, 6);
TWAIN_CHECK_OFFSET(TW_INFO, Item, 8);
TWAIN_CHECK_OFFSET(TW_EXTIMAGEINFO, Info, 4);

static_assert(sizeof(TW_CUSTOMDSDATA) == 4 + sizeof(void*), "TW_CUSTOMDSDATA");
TWAIN_CHECK_OFFSET(TW_CUSTOMDSDATA, hData, 4);

static_assert(sizeof(TW_DEVICEEVENT) == 294, "TW_DEVICEEVENT");
TWAIN_CHECK_OFFSET(TW_DEVICEEVENT, DeviceName, 4);
TWAIN_CHECK_OFFSET(TW_DEVICEEVENT, BatteryMinutes, 260);
TWAIN_CHECK_OFFSET(TW_DEVICEEVENT, BatteryPercentage, 264);
// BatteryPercentage is two bytes wide, so PowerSupply follows at 264 + 2 = 266 and every later
// field stays two bytes off a multiple of four, up to the last one at 290.
TWAIN_CHECK_OFFSET(TW_DEVICEEVENT, PowerSupply, 266);
TWAIN_CHECK_OFFSET(TW_DEVICEEVENT, XResolution, 270);
TWAIN_CHECK_OFFSET(TW_DEVICEEVENT, TimeBetweenCaptures, 290);

static_assert(sizeof(TW_CALLBACK) == sizeof(void*) + 6, "TW_CALLBACK");
TWAIN_CHECK_OFFSET(TW_CALLBACK, RefCon, sizeof(void*));
TWAIN_CHECK_OFFSET(TW_CALLBACK, Message, sizeof(void*) + 4);

// The four function pointers and the entry pointer follow Size directly, from offset 4 on. A
// pointer added or removed changes this total, and with it the value that belongs in Size.
static_assert(sizeof(TW_ENTRYPOINT) == 4 + 5 * sizeof(void*), "TW_ENTRYPOINT");
TWAIN_CHECK_OFFSET(TW_ENTRYPOINT, DSM_Entry, 4);
TWAIN_CHECK_OFFSET(TW_ENTRYPOINT, DSM_MemAllocate, 4 + sizeof(void*));
TWAIN_CHECK_OFFSET(TW_ENTRYPOINT, DSM_MemFree, 4 + 2 * sizeof(void*));
TWAIN_CHECK_OFFSET(TW_ENTRYPOINT, DSM_MemLock, 4 + 3 * sizeof(void*));
TWAIN_CHECK_OFFSET(TW_ENTRYPOINT, DSM_MemUnlock, 4 + 4 * sizeof(void*));

#undef TWAIN_CHECK_OFFSET

// Bytes of one item of a TWAIN item type in a container or an extended
// information answer; 0 for a type above TWTY_HANDLE.
constexpr int TwainItemSize(int itemType) {
  // Works on constants as well as at run time, so it can be used in a static_assert. The larger
  // sizes come from sizeof on the types themselves and follow a change there, while the numeric
  // ones are written out.
  switch (itemType) {
    case TWTY_INT8:
    case TWTY_UINT8: return 1;
    case TWTY_INT16:
    case TWTY_UINT16:
    case TWTY_BOOL: return 2;
    case TWTY_INT32:
    case TWTY_UINT32:
    case TWTY_FIX32: return 4;
    case TWTY_FRAME: return static_cast<int>(sizeof(TW_FRAME));
    case TWTY_STR32: return static_cast<int>(sizeof(TW_STR32));
    case TWTY_STR64: return static_cast<int>(sizeof(TW_STR64));
    case TWTY_STR128: return static_cast<int>(sizeof(TW_STR128));
    case TWTY_STR255: return static_cast<int>(sizeof(TW_STR255));
    case TWTY_STR1024: return static_cast<int>(sizeof(TW_STR1024));
    // The size in bytes, 2048, not the 512 characters.
    case TWTY_UNI512: return static_cast<int>(sizeof(TW_UNI512));
    // The one size that depends on the build: 8 bytes on a 64-bit system and 4 on a 32-bit one.
    case TWTY_HANDLE: return static_cast<int>(sizeof(TW_HANDLE));
  }
  // Reached for any number without a case, negative ones included. A caller must test for 0 before
  // dividing by the size or stepping through a list with it, since a step of 0 would stay on the
  // first item.
  return 0;
}
static_assert(TwainItemSize(TWTY_FRAME) == 16 && TwainItemSize(TWTY_STR1024) == 1026, "TWAIN item sizes");

// One item of a numeric type (TWTY_INT8 to TWTY_FIX32) read from its bytes as
// a number: signed types sign-extended, unsigned types and TWTY_BOOL
// zero-extended, TWTY_FIX32 as its value; 0 for any other type.
inline double TwainItemNumber(const void* item, int itemType) {
  // The item pointer must be valid for as many bytes as TwainItemSize gives for the type; the
  // function does not check it. Each case copies into a local variable first, because items in a
  // packed container need not be aligned for their type.
  switch (itemType) {
    // The type of the local variable decides the sign: the byte 0xFF gives -1 here and 255 in the
    // unsigned case below.
    case TWTY_INT8: { int8_t v; std::memcpy(&v, item, 1); return v; }
    case TWTY_UINT8: { uint8_t v; std::memcpy(&v, item, 1); return v; }
    case TWTY_INT16: { int16_t v; std::memcpy(&v, item, 2); return v; }
    case TWTY_UINT16:
    case TWTY_BOOL: { uint16_t v; std::memcpy(&v, item, 2); return v; }
    case TWTY_INT32: { int32_t v; std::memcpy(&v, item, 4); return v; }
    // A double represents every 32-bit integer exactly, so even 4294967295 comes back without
    // rounding.
    case TWTY_UINT32: { uint32_t v; std::memcpy(&v, item, 4); return v; }
    // Whole carries the sign and the fraction is added upwards: Whole -1 with Frac 32768 gives -1
    // + 0.5 = -0.5. The divisor is a double, so the fraction is not lost to integer division, and
    // the result is exact.
    case TWTY_FIX32: { TW_FIX32 v; std::memcpy(&v, item, 4); return v.Whole + v.Frac / 65536.0; }
  }
  // Strings, frames, handles and unknown types end here. The result looks the same as a stored
  // zero, so a caller that needs to tell them apart must check the item type first.
  return 0;
}

// Values other TWAIN 2 headers publish and which an earlier revision of this
// header had wrong or lacked; a standard manager or source on the other side
// depends on them.
static_assert(DAT_SETUPFILEXFER2 == 0x0301, "DAT_SETUPFILEXFER2");
static_assert(TWRC_BUSY == 10 && TWRC_SCANNERLOCKED == 11, "TWAIN 2.4 return codes");
// This holds for any width of wchar_t and fixes the number of characters; the check for 2048 bytes
// further up fixes their width as well.
static_assert(sizeof(TW_UNI512) == 512 * sizeof(wchar_t), "TW_UNI512 is wchar_t[512]");
