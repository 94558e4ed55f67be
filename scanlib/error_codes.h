// The scanning library's error codes, 0 to 87, named from their messages in
// ErrorMessageTable (scanlib/errors.cpp), which a static_assert ties to this
// enum. Every RecordError, RecordErrorF, RecordErrorW, ReportUrgentError and
// TWAIN_RecordError names its code here. Codes without a message are kept as
// kErrUnusedN so that the numbers stay those the scripting layer and the
// pages know.
#pragma once

enum ErrorCode : int {
  kErrNone = 0,                  // "[no details available]"
  kErrUnused1 = 1,
  kErrCapabilityGet = 2,         // "DAT_CAPABILITY/MSG_GET failed"
  kErrSettingRejected = 3,       // "Device rejected setting. Note: %s"
  kErrManagerOperation = 4,      // "TWAIN Source Manager operation failed"
  kErrTwainOperation = 5,        // "TWAIN operation failed - %s"
  kErrImageTransfer = 6,         // "Image Transfer failed from %s"
  kErrUnused7 = 7,
  kErrManagerInit = 8,           // "Failed to initialize TWAIN Manager."
  kErrOpenDefaultDevice = 9,     // "Unable to open default TWAIN device: '%s'"
  kErrOutsideState4 = 10,        // "Invalid outside State 4: %s"
  kErrNullContainer = 11,        // "MSG_GET returned a NULL container handle."
  kErrInvalidContainer = 12,     // "MSG_GET returned an invalid container handle."
  kErrContainerType = 13,        // "Returned container is not valid type."
  kErrContainerItemType = 14,    // "Returned container has invalid ItemType."
  kErrContainerEmpty = 15,       // "Returned container is empty."
  kErrNoneOfRequested = 16,      // "TWAIN device supports none of the requested %s"
  kErrInvalidWindow = 17,        // "NIMBREL function called with invalid window handle. %s"
  kErrProxyWindow = 18,          // "NIMBREL proxy window create failed."
  kErrCancelled = 19,            // "Operation cancelled by user."
  kErrResolutionRejected = 20,   // "Resolution (DPI) rejected by TWAIN device."
  kErrUnused21 = 21,
  kErrJpegMissing = 22,          // "WYXJpeg.dll not found or failed to load."
  kErrDriverFault = 23,          // "Fatal error in TWAIN device driver. %s"
  kErrManagerMissing = 24,       // "Could not load System TWAIN Manager: '%s'"
  kErrNoSuchDevice = 25,         // "No TWAIN device named '%s'"
  kErrOpenDevice = 26,           // "Unable to open TWAIN device: '%s' (check power and connections.)"
  kErrNotResponding = 27,        // "TWAIN device not responding. Check power and connections."
  kErrTransferFailed = 28,       // "TWAIN image transfer failed (%s)"
  kErrJpegPixelType = 29,        // "Only grayscale and RGB color images can be saved as JPEG files."
  kErrJpegQuality = 30,          // "JPEG Quality level is outside the 1..100 range."
  kErrBadDib = 31,               // "Internal problem: Bad Dib detected %s"
  kErrBadFileName = 32,          // "Not a valid filename: '%s'"
  kErrNotFound = 33,             // "File or folder not found: %s"
  kErrFileAccess = 34,           // "Unable to access file '%s'"
  kErrMemory = 35,               // "Not enough memory or internal error while processing: %s"
  kErrJpeg = 36,                 // "JPEG error:%s"
  kErrJpegOther = 37,            // "JPEG error:%s"
  kErrNoPagesWritten = 38,       // "No pages were written to file."
  kErrFormatNotWritable = 39,    // "Cannot write file - '%s' format is not supported"
  kErrTiffMissing = 40,          // "TIFF I/O failure: Could not load WYXTiff.dll"
  kErrTiff = 41,                 // "TIFF error: %s"
  kErrPlainText = 42,            // "%s"
  kErrPdfSibling = 43,           // "WYXPdf.dll: %s"
  kErrGifConvert = 44,           // "Error converting image for output to GIF: %s."
  kErrRead = 45,                 // "Error reading file: %s"
  kErrScanRegion = 46,           // "Invalid scan region (%s)"
  kErrWrite = 47,                // "Error writing to file: %s"
  kErrNoDeviceOpen = 48,         // "No TWAIN device is currently open (%s)"
  kErrDcxConvert = 49,           // "Error converting image to 1-bit DCX: %s."
  kErrBarcode = 50,              // "Barcode recognition error (%s)"
  kErrUnknownFormat = 51,        // "Cannot read %s - unknown or unsupported format."
  kErrWrongType = 52,            // "Image of wrong type given to %s"
  kErrPrinting = 53,             // "Error while printing"
  kErrDcxMissing = 54,           // "DCX I/O failure: Could not load WYXDcx.dll."
  kErrAppContainer = 55,         // "Invalid container from application. %s"
  kErrUnused56 = 56,
  kErrParameter = 57,            // "Invalid Nimbrel parameter value: %s"
  kErrFailure = 58,              // "Failure: %s"
  kErrDllMissing = 59,           // "DLL not found or could not load: %s"
  kErrFileTransfer = 60,         // "File Transfer Error: %s"
  kErrStillOpen = 61,            // "Multipage output file still open: %s"
  kErrImproperShutdown = 62,     // "Improper shutdown: %s"
  kErrWrongVersion = 63,         // "This DLL is the wrong version: %s"
  kErrOcr = 64,                  // "OCR: %s"
  kErrPdfOnly = 65,              // "%s only supported to PDF"
  kErrAppTitle = 66,             // "App Title set to two different values: %s"
  kErrCreateFolder = 67,         // "Can't create folder: %s"
  kErrUnused68 = 68,
  kErrPdfPassword = 69,          // "PDF Password not supplied or incorrect (%s)"
  kErrPdfFeature = 70,           // "Cannot read PDF: Unsupported feature (%s)"
  kErrPdfFormat = 71,            // "This PDF format is not supported. %s"
  kErrPdfInvalid = 72,           // "Cannot read PDF, looks invalid. (%s)"
  kErrPdfCompression = 73,       // "Error (de)compressing PDF data. %s"
  kErrNotEnoughPages = 74,       // "Not enough pages in %s"
  kErrTooManyImages = 75,        // "Too many images to handle (%s)"
  kErrPaperJam = 76,             // "Paper jam reported by %s"
  kErrDoubleFeed = 77,           // "Double-feed reported by %s"
  kErrCommunication = 78,        // "Communication error with %s"
  kErrCoverOpen = 79,            // "Cover or door open: %s"
  kErrBadDocument = 80,          // "Invalid document handle (HDOC) %s"
  kErrOtherDeviceOpen = 81,      // "Other TWAIN device already open: '%s'"
  kErrUnused82 = 82,
  kErrUnused83 = 83,
  kErrUnused84 = 84,
  kErrUnused85 = 85,
  kErrZmt = 86,                  // "ZMT: %s"
  kErrCrypto = 87,               // "Cryptographic error: %s"
};

// Codes in ErrorMessageTable: 0 to 87.
constexpr int kErrorCodeCount = 88;
