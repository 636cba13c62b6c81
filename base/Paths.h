// Paths and folders: one set of helpers for every room. (The cutter's own isDir and CreateDir,
// in mystd, keep the dialogue's rules: a trailing '/' added, folders made mode 0755 whatever
// the umask.)
#pragma once

#include <string>

// True when the path names a folder (a link to one too).
bool IsDirectory(const std::string& path);
// Makes the folder and any missing above it (mode 0755 less the umask); true when it is a
// folder at the end.
bool MakeDirs(const std::string& path);
// The folder part of a path ("." when it has none, "/" for one at the root).
std::string DirName(const std::string& path);
// The last part of a path (the path itself when it has no '/').
std::string BaseName(const std::string& path);
// True when the path names a regular file (a link to one too).
bool IsFile(const std::string& path);
// The working folder ("." when it can not be told).
std::string CurrentDir();
// A path made absolute against `base` (the working folder when empty or "."); "~" paths are
// left to be expanded.
std::string Absolute(const std::string& path, const std::string& base);
// "~", "~/path", "~user" and "~user/path" as a shell expands them; other paths as they are.
// False when the home folder is not known.
bool ExpandTilde(const std::string& path, std::string& out);
