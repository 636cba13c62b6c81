// Paths and folders: one set of helpers for every room.
#include "base/Paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

// Takes path strings apart, joins them and expands them, and asks the system what a path names or
// makes the folders it lacks. DirName and BaseName work on the text alone, while the others may
// call the system. Absolute passes '~' paths through unchanged, so ExpandTilde has to run on such
// a path before a system call can use it.
bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeDirs(const std::string& path) {
    std::string part;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 steps over a leading '/': "/a/b" makes "/a", then "/a/b" when no
        // slash is left.
        pos = path.find('/', pos + 1);
        part = path.substr(0, pos);
        // EEXIST is also set where a plain file has the name; the IsDirectory test at the end
        // settles that case.
        if (!part.empty() && mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return IsDirectory(path);
}

std::string DirName(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string CurrentDir() {
    std::vector<char> buf(PATH_MAX + 1);
    if (getcwd(buf.data(), buf.size()) == nullptr) return ".";
    return buf.data();
}

std::string Absolute(const std::string& path, const std::string& base) {
    // '~' is the operator's home, which quarvel expands itself.
    if (path.empty() || path[0] == '/' || path[0] == '~') return path;
    const std::string b = base.empty() || base == "." ? CurrentDir()
                          : base[0] == '/'            ? base
                                                      : CurrentDir() + "/" + base;
    if (path == ".") return b;
    // Only one leading "./" is dropped and ".." stays: with base "/d", "./a" gives "/d/a" and
    // "../a" gives "/d/../a".
    return b + (b.back() == '/' ? "" : "/") + (path.rfind("./", 0) == 0 ? path.substr(2) : path);
}

bool ExpandTilde(const std::string& path, std::string& out) {
    // On false, `out` still holds the path unexpanded.
    out = path;
    if (path.empty() || path[0] != '~') return true;
    const auto slash = path.find('/');
    // The name lies between '~' and the slash: "~abc/x" has its slash at 4, so 3 characters are
    // taken.
    const std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::string home;
    if (user.empty()) {
        const char* env = std::getenv("HOME");
        if (env != nullptr && *env != '\0') {
            home = env;
        } else if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
            home = pw->pw_dir;
        }
    } else if (const passwd* pw = getpwnam(user.c_str()); pw != nullptr && pw->pw_dir != nullptr) {
        home = pw->pw_dir;
    }
    if (home.empty()) return false;
    out = home + (slash == std::string::npos ? "" : path.substr(slash));
    return true;
}

std::string BaseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
