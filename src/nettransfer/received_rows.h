// The receiving side's rules for the rows of a sender's manifest: which rows a selection takes, where a row
// may be written, and what an archive calls it. Rows come from another PC, so a row that names a place it may
// not write to gets no place at all.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "nettransfer/records.h"

namespace ferrywise::nettransfer {

enum class RowKind { Profile, Absolute, Registry };
RowKind rowKind(std::string_view relPath);

// The ticked path that takes a row: the deepest of `selected` that is the row's relPath or that the relPath
// lies below (on an element boundary, letter case ignored), of the row's own kind (profile, "AbsPath:",
// "Registry:"). Ticking Pictures\Trip takes the files below it though the sender served all of Pictures. The
// originalKey, the sender's word, admits nothing.
std::optional<std::string> tickOf(const FileItemMetaData& row, const std::vector<std::string>& selected);
bool rowIsSelected(const FileItemMetaData& row, const std::vector<std::string>& selected);
// The ticked paths that take no file row of `rows`, in the order ticked: the sender does not serve them (any
// more).
std::vector<std::string> ticksWithoutRows(const std::vector<FileItemMetaData>& rows,
                                          const std::vector<std::string>& selected);

// Where a profile-relative row lands in `base`; an error saying why not when it is empty, drive-relative
// ("D:x"), absolute, holds what Windows cannot name, or, joined and cleaned, would be `base` itself or leave it.
Result<std::string> placeInFolder(std::string_view base, std::string_view relPath);
// The path an "AbsPath:" row names; an error unless it is a drive path ("D:\...") below the root without "."
// or ".." elements, device or long-path prefixes, colons past the drive, or anything else Windows cannot name.
Result<std::string> absoluteRowTarget(std::string_view relPath);
// The key a "Registry:" row names; an error when it is empty or holds control characters or malformed text.
Result<std::string> registryRowKey(std::string_view relPath);

// The archive entry of a received row that `tick` took, named as a local archive names the same item: a
// profile path as itself, a registry key as "Registry/<last part>.reg", an absolute file under the last
// element of its ticked folder (or its own name, when the file itself was ticked). An error for a row that
// has no safe place, or whose name would be one the archive keeps for itself (manifest.json, Registry/...).
Result<std::string> archiveEntryOf(const FileItemMetaData& row, std::string_view tick);

}  // namespace ferrywise::nettransfer
