// The calibration as text (a table and the paste lines) and as one JSON document.
#pragma once

#include <string>

#include "batch.h"

namespace calibratetool {

// The engine's bounds as the report shows them: "H[346-365] S[80-255] V[55-255]".
[[nodiscard]] std::string rangeText(const d2r::vision::ColorRange& r);

// The line for plugins/d2r/config.cpp: ".HealthFilled = {346, 80, 55, 365, 255, 255},".
[[nodiscard]] std::string pasteLine(const char* field, const d2r::vision::ColorRange& r);

// `tail` is the last lines: where the ranges and the page went, or how to get them. Names and
// messages are shown escaped (d2r::base::printable): none can drive the terminal or break a row.
// A checked range (c.from[orb] not empty) is judged too: "!" after a current reading over 2
// points from the fill line, and a line on how many frames it misreads so.
[[nodiscard]] std::string textReport(const Calibration& c, const std::string& tail);

// Percentages unrounded (100 * the share), null where a region has no pixels; a failed frame
// as {"file", "error"}; a missing suggestion as null. Invalid UTF-8 in a file name or message
// is replaced, never thrown on; a name that is not UTF-8 also comes as "fileBytes", its bytes
// with d2r::base::escapedBytes.
[[nodiscard]] std::string jsonReport(const Calibration& c);

}  // namespace calibratetool
