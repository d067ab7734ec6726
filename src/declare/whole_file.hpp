// A generated file is put in place whole, and only when its content
// changes: its time then stays, and nothing that includes it is rebuilt.
#ifndef ARRGEN_WHOLE_FILE_HPP
#define ARRGEN_WHOLE_FILE_HPP

#include <string>

namespace declare {

// `fresh`, written whole, takes `path`'s place unless `path` holds the
// same bytes already (then `fresh` goes, and `path` keeps its time, so that
// nothing that includes it is rebuilt). False when it could not.
bool PutInPlace(const std::string& fresh, const std::string& path);

// Writes `content` as `path` so, whole, when it differs from what `path` holds.
bool WriteFile(const std::string& path, const std::string& content);

}  // namespace declare

#endif
