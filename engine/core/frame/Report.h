// Report.h: the page report text of page processing.
//
//   Report_Compose           the sections after the pipeline
//   Text_AppendBounded       the one way text joins the report
//   Barcode_TypeName, Barcode_TypeNumber, Barcode_DataText
//   ProcessPage_WriteBarcodeText
//   Base64_InitState, Base64_EncodeBlock, Base64_EncodeEnd, Base64_Char
//
// The report is a wire format: the scanning library's engine bindings parse
// it and the corner-copy exports re-read its tetragon lines, so texts, order
// and separators are fixed. Text that would not leave room for the
// terminator is not appended and the page ends with -7.
//
// Barcode data are printed raw only when every byte is printable ASCII;
// data holding a control byte, a line break, a tab or a comma go out as
// Base64 (data format 2), so that no printed symbol can add or fake a line
// or a field of the report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/core/base/EngineRecords.h"

// Appends text when the report's length plus the text's stays below size;
// else -7 and nothing is appended.
EngineStatus Text_AppendBounded(char* report, int32_t size, const char* text);

const char* Barcode_TypeName(int32_t typeNumber);
int32_t Barcode_TypeNumber(int32_t symbologyCode);
// The data text of a record and its format (1 raw, 2 Base64).
std::string Barcode_DataText(const BarcodeResult& record, int32_t* format);

struct Base64State {
    int32_t step;
    uint8_t pending;
    int32_t groups;
};
void Base64_InitState(Base64State* state);
int32_t Base64_EncodeBlock(const uint8_t* data, int32_t length, char* out, Base64State* state);
int32_t Base64_EncodeEnd(char* out, Base64State* state);
char Base64_Char(uint8_t value);

// The barcode section of one side ("Barcodes Begin (Format 1)" to
// "Barcodes End"), valid records only.
EngineStatus ProcessPage_WriteBarcodeText(char* report, int32_t size, const BarcodeResults& results);

struct ReportInputs {
    int32_t duplex;
    int32_t healthAnalysis;   // "_DoHealthAnalysis_" was asked for
    int32_t preview;          // preview mode
    int32_t blurLine;         // preview flag 2 or the blur and illumination check
    int32_t saturationLines;  // preview flag 4 or the blur and illumination check
    int32_t verbose;
    int32_t frontXDpi;
    EngineImage front;        // result images (views), for the page-detection loader
    EngineImage back;
    BarcodeResults* barcodes; // the 167,432-byte work block
};

// Writes the sections after the pipeline into the report (which may already
// hold the lines of processing). 0, -7, or a loader's code mapped.
EngineStatus Report_Compose(char* report, int32_t size, const ReportInputs& in);
