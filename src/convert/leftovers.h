// The files a conversion makes in the folders it saves into besides its results, and the
// removal of those that runs which were killed left there.
#pragma once

#include <filesystem>
#include <string_view>

namespace tabulor::convert {

// The names of the files a conversion makes in the folders it saves into, besides its
// results: ".~tabulor-<process id>_..." (its temporary results, the application's
// temporary stores, its probes of a folder) and LibreOffice's lock files of them,
// ".~lock..~tabulor-<process id>_...#".
inline constexpr std::string_view kTemporaryPrefix = ".~tabulor-";
inline constexpr std::string_view kLockOfTemporaryPrefix = ".~lock..~tabulor-";

// Removes from folder what conversions that were killed left there: the files named after
// a process that no longer runs (and that nobody holds in use), and the empty temporary
// files "lu*.tmp" that a killed LibreOffice made when it began the store it died in.
// LibreOffice makes such a file and the lock file of the store in the same moment, so an
// empty one made within seconds of a leftover lock file is that store's; one of any other
// time may belong to a LibreOffice at work (the user's own, say) and stays.
void remove_leftovers_of_killed_runs(const std::filesystem::path& folder);

}  // namespace tabulor::convert
