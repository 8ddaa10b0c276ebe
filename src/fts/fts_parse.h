// The searchable text of a spreadsheet, read from its stored fields.
//
// Parse(object id, text): the document's "title" (when it is a text), then for every sheet of
// its "index" that is not deleted, " " + the sheet's title + " " + the sheet's cell values
// (ParseSheet). The fields are read from their files in the Drive store (ZOLTDriveGetTextPath,
// namespace "Tabvale", current version), as root. A sheet whose field is missing or does not
// parse is logged and left out (the others go on). True when the index could be read; `text`
// then holds everything found, and also on false whatever was found before.
//
// ParseSheet(path, text): the cell values of one sheet file (fts/value_handler.h), streamed
// through a 64 KiB buffer by RapidJSON's iterative reader (no recursion, so deep nesting costs
// heap, not stack), which stops as soon as "cells" closes: the rest of the file is never read, and
// a sheet of any size needs no more memory than its collected text. True when the reader finished
// or was stopped at the end of "cells"; a file that cannot be opened, is not JSON or is cut short
// inside "cells" is logged ("Failed to parse sheet: path message") and gives false, with the
// values read before the fault appended to `text`.
//
// Neither function checks the text's encoding: the analysis makes bad bytes into spaces.
//
// Thread safety: no state of their own; the identity switch to root applies to the whole process
// (common/runas.h), so one thread at a time.
#pragma once

#include <string>

#include "common/zoltsh_export.h"

namespace zoltsh::fts {

ZOLTSH_API bool Parse(const std::string& strObjectId, std::string& strText);
ZOLTSH_API bool ParseSheet(const std::string& strPath, std::string& strText);

}  // namespace zoltsh::fts
