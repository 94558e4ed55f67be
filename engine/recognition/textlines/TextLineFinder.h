// TextLineFinder.h: the working records of the text-line finder and its steps:
// components classified into big, small and tiny ones, lines grown from them in
// one search direction (TextLineBuild.cpp), and the lines of the four
// directions consolidated and refined (TextLineRefine.cpp). Ink is 0-valued
// pixels throughout; boxes are inclusive.
#pragma once

#include <cstdint>

#include "engine/core/base/EngineRecords.h"

struct ComponentList;
struct ComponentItem;

// One labelled component.
struct TextComponent {
    int32_t left, top, right, bottom;
    int32_t index;           // position in the array when filled (or the component's label)
    int32_t pixels;          // ink pixels; negated to mark short or claimed components
    int32_t crowdedRows;     // rows holding more than 3 ink runs (big components only)
    int32_t crowdedColumns;  // columns with more than 3 bottom edges (big components only)
    int32_t stroke;          // cached stroke width, 0 until measured
    int32_t label;           // position of the component's item in the ComponentList
};

struct TextLineMember {
    TextLineMember* prev;
    TextLineMember* next;
    int32_t component;  // the member's TextComponent index value
    int32_t left, top, right, bottom;
    int32_t pixels;
    int32_t stroke;
};

struct MemberList {
    TextLineMember* head;
    TextLineMember* tail;
    int32_t count;
};

// Line kinds: seeded in the first pass (three or more letters) or the second.
constexpr int32_t TEXTLINE_KIND_FIRST = 3;
constexpr int32_t TEXTLINE_KIND_SECOND = 2;
// The mark of a line that the crossing step removes.
constexpr int32_t TEXTLINE_MARK_REMOVE = 9;

struct TextLine {
    TextLine* prev;
    TextLine* next;
    MemberList members;  // owned by the line
    int32_t left, top, right, bottom;
    int32_t tallCount;
    int32_t mark;
    int32_t kind;
    int32_t vertical;
    float cellRatio;
    int32_t cellWidth;
    int32_t maxExtent;
    int32_t stroke;
};

struct LineList {
    TextLine* head;
    TextLine* tail;
    int32_t count;
};

// The component array with its three class ranges: big [0, smallStart),
// small [smallStart, tinyStart), tiny [tinyStart, total).
struct TextComponentSet {
    TextComponent* items;
    int32_t bigCount, smallCount, tinyCount, total;
    int32_t minSize;
    int32_t smallStart, tinyStart;
};

// The page the finder works on.
struct TextPageGeometry {
    int32_t width, height;
    int32_t xDpi, yDpi;
};

// ---- Lists ------------------------------------------------------------------------------

TextLine* TextLine_New();
void TextLine_Free(TextLine* line);
void LineList_Append(LineList* list, TextLine* line);
void LineList_InsertAfter(LineList* list, TextLine* after, TextLine* line);
// Unlinks the line; frees it (with its members) when free is set.
void LineList_Remove(LineList* list, TextLine* line, bool free);
void LineList_Clear(LineList* list);
void LineList_MoveAll(LineList* from, LineList* to);
TextLineMember* Member_New(const TextComponent& c);
void MemberList_Append(MemberList* list, TextLineMember* m);
void MemberList_InsertByLeft(MemberList* list, TextLineMember* m);
void MemberList_InsertAfter(MemberList* list, TextLineMember* after, TextLineMember* m);
void MemberList_Remove(MemberList* list, TextLineMember* m, bool free);
void MemberList_Clear(MemberList* list);
// Moves every member of from into to in order of left and frees from.
void TextLine_MoveMembersInto(TextLine* from, TextLine* to, LineList* list);

// ---- Line building (one direction) ------------------------------------------------------

// Counts the classes of the items (big by minSize) and fills the array (room
// for list.count records) big first, then small, then tiny. Crowded counts of
// the big ones come from the two zeroed profiles (height and width counters).
// 0, or the status of the profile count.
EngineStatus CFindText_ClassifyComponents(const ComponentList& list, EngineImage image, int32_t minSize,
                                          uint16_t* rowProfile, uint16_t* columnProfile,
                                          TextComponentSet* set);
// One direction pass (angle 0, 90, 180 or 270) appending its lines in page
// coordinates to out; simple: the reduced pass of the component entry. 0 or -1.
EngineStatus CFindText_BuildLines(TextComponentSet* set, TextPageGeometry page, int32_t dpi, int32_t angle,
                                  LineList* out);
EngineStatus CFindText_BuildLinesSimple(TextComponentSet* set, TextPageGeometry page, int32_t dpi,
                                        int32_t angle, LineList* out);
// The line's box becomes the smallest box around its members.
void CFindText_LineBounds(TextLine* line);
// Merges lines that overlap across by more than 0.9 of the thinner one and lie
// at most 8 empty pixels apart along; across: 1 rows, 2 columns.
void CFindText_MergeLines(LineList* list, int32_t across);

// ---- Consolidation and refinement (page coordinates) -------------------------------------

// The steps after the four passes, in their order; flags 1 horizontal, 2
// vertical lines. The component array is in index order. 0 or -1.
EngineStatus CFindText_RefineLines(EngineImage image, const ComponentList& components, TextComponentSet* set,
                                   int32_t flags, LineList* horizontal, LineList* vertical);
void CFindText_DropContainedLines(LineList* list);
double CFindText_DirectionScore(const LineList* horizontal, const LineList* vertical);
void CFindText_ResolveCrossings(LineList* horizontal, LineList* vertical);
void CFindText_DropStrayLines(LineList* list, int32_t dpi, int32_t type);
// The stroke width of one component of a page of width x height: the run
// length that half of its ink runs along rows, columns and both diagonals
// reach.
int32_t CFindText_StrokeWidth(const ComponentItem& item, int32_t width, int32_t height);
// Box, maxExtent and the typical stroke of the line's members; type 1 or 2.
void CFindText_LineStatistics(TextLine* line, int32_t type);
EngineStatus CFindText_SplitAtGaps(LineList* list, EngineImage image, int32_t type);
EngineStatus CFindText_SplitAtStrokeChange(LineList* list, const TextComponentSet& set, int32_t type);
void CFindText_ResolveSharedMembers(LineList* list, const TextComponentSet& set, int32_t type);
EngineStatus CFindText_AttachLeftovers(LineList* list, LineList* other, EngineImage image,
                                       const ComponentList& components, TextComponentSet* set,
                                       int32_t type);
void CFindText_TrimEdgeMembers(LineList* list, int32_t width, int32_t height, int32_t type);
void CFindText_DropSpecks(LineList* list, int32_t type);
