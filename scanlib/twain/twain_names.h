// Names of TWAIN values for the log and the error hints, and the one-line
// dumps of the TWAIN records the library sends and receives.
//
//   Names:  TwrcName, TwccName, MsgName, MsgShortName, DatName, TwtyName,
//           TweiName, CapName
//   Texts:  ContainerText, FrameText, PointerText
//   Dumps:  LogContainer, LogIdentity, LogImageMemXfer, LogSetupMemXfer,
//           LogFrame, LogImageLayout, LogUserInterface, LogEvent,
//           LogSetupFileXfer, LogImageInfo, LogExtImageInfo
//
// A name of an unknown value is built in a small buffer of the calling thread,
// valid until that thread's next call of the same function.
#pragma once

#include <string>

#include <twain.h>

#include "scanlib/twain/containers.h"

// The published name of a value ("TWRC_SUCCESS", "MSG_GET"), or for an
// unknown one its number in a name-like text ("TWRC_ RC=%d??",
// "*****CC:0x%04x", "MSG_0x%04X", "DAT_0x%04X", "CAP_0x%04x" and the like).
// Never null.
const char* TwrcName(int code);
const char* TwccName(int code);
const char* MsgName(int message);
// MsgName without the leading "MSG_".
const char* MsgShortName(int message);
const char* DatName(int dat);
const char* TwtyName(int itemType);
const char* TweiName(int code);
const char* CapName(int capability);

// A pointer as Windows prints it: 16 upper-case hexadecimal digits.
std::string PointerText(const void* p);
// "{%g, %g, %g, %g}" of left, top, right and bottom.
std::string FrameText(const TW_FRAME& frame);
// The log text of a container (see LogContainer); "NULL" for none.
std::string ContainerText(int capability, CapContainer* container);

// Writes ContainerText to the log.
void LogContainer(int capability, CapContainer* container);
void LogIdentity(const TW_IDENTITY* identity);
void LogImageMemXfer(const TW_IMAGEMEMXFER* mx);
void LogSetupMemXfer(const TW_SETUPMEMXFER* setup);
void LogFrame(const TW_FRAME* frame);
void LogImageLayout(const TW_IMAGELAYOUT* layout);
void LogUserInterface(const TW_USERINTERFACE* ui);
void LogEvent(const TW_EVENT* event);
void LogSetupFileXfer(const TW_SETUPFILEXFER* sfx);
void LogImageInfo(const TW_IMAGEINFO* info);
void LogExtImageInfo(const TW_EXTIMAGEINFO* info);
