// Small file, text and console utilities shared by the whole program.
#include "mystd.h"

#include "ByteOrder.h"
#include "Handles.h"
#include "Outcome.h"

#include <glob.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <map>
#include <vector>

// Holds the helpers for folders and copies, text trimming and parsing, messages, console answers
// and the end of the run. Messages go through ShowErrWarn, which counts them for the run's outcome
// and writes them to the console and, while fpLog is open, to the log. Answers come from those
// stored by GiveAnswer before the console is read. An answer that is missing or too long ends in
// FatalExit, which runs the registered cleanups, closes the log and exits, so code after it is not
// reached.
FILE* fpLog = nullptr;

namespace {

bool IsSpace(char c) { return c == ' ' || (c >= 9 && c <= 13); }

// Built at first use, so it is ready even for a caller that runs during static initialisation. The
// map is ordered by id, which makes cleanups run in the order they were registered.
std::map<int, std::function<void()>>& Cleanups() {
    static std::map<int, std::function<void()>> m;
    return m;
}

}  // namespace

// Changes its argument even when the answer is 0: the trailing '/' and the expanded home stay in
// `path`.
int isDir(std::string& path) {
    if (path.empty()) path.push_back('.');
    if (path.back() != '/') path += '/';
    if (path[0] == '~') {
        if (const char* home = std::getenv("HOME")) {
            std::string expanded(home);
            expanded.append(path, 1, std::string::npos);
            path.swap(expanded);
        }
    }
    struct stat st {};
    // The trailing '/' makes lstat follow a link, so a link to a folder counts as a folder.
    return (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? 1 : 0;
}

int isDir(char* path) {
    std::string p(path);
    const int r = isDir(p);
    if (p.size() > kMaxText) {
        std::fputs("\tError: the directory name is longer than 255 characters!\n", stdout);
        return 0;
    }
    // The expanded path is written back, so the caller's buffer needs room for kMaxText + 1 bytes
    // whatever the length passed in.
    std::memcpy(path, p.c_str(), p.size() + 1);
    return r;
}

// Tries the whole path first and makes the parents only when that fails. A folder that already
// exists gives -1, which is why StartCopy asks isDir beforehand.
int CreateDir(const char* path) {
    if (path == nullptr || *path == '\0') return -1;
    if (mkdir(path, 0755) == 0) {
        chmod(path, 0755);
        return 0;
    }
    const std::string p(path);
    const auto slash = p.rfind('/');
    if (slash == std::string::npos) return -1;
    if (CreateDir(p.substr(0, slash).c_str()) == -1) return -1;
    // With a trailing '/', the call for the parent has already made the folder itself.
    if (slash + 1 == p.size()) return 0;
    if (mkdir(path, 0755) != 0) return -1;
    chmod(path, 0755);
    return 0;
}

int copyfile(const char* src, const char* dst) {
    ChildProcess copy = StartCopy(src, dst);
    // The mode can be set only once cp has finished with the target.
    copy.Wait();
    chmod(dst, 0755);
    return 1;
}

ChildProcess StartCopy(const char* src, const char* dst) {
    const std::string to(dst);
    const auto slash = to.rfind('/');
    if (slash != std::string::npos) {
        // A separate string, because isDir rewrites what it is given.
        std::string dir = to.substr(0, slash);
        if (!isDir(dir)) CreateDir(dir.c_str());
    }
    ShowErrWarn(Format("\\cp %s %s \n", src, dst));
    std::vector<std::string> argv{"cp"};
    glob_t g{};
    // GLOB_NOCHECK hands back a pattern without matches as it stands, so cp still gets a source
    // argument.
    if (glob(src, GLOB_NOCHECK, nullptr, &g) == 0) {
        for (std::size_t i = 0; i < g.gl_pathc; ++i)
            argv.emplace_back(g.gl_pathv[i]);
    } else {
        argv.emplace_back(src);
    }
    globfree(&g);
    argv.emplace_back(dst);
    // Text buffered so far comes out before anything the child prints.
    std::fflush(stdout);
    return ChildProcess::Start(argv);
}

int sizeofFile(const char* path) {
    if (path == nullptr || *path == '\0') return 0;
    struct stat st {};
    if (stat(path, &st) != 0 || S_ISDIR(st.st_mode)) return 0;
    // Sizes past INT_MAX are capped: a 3 GB file reports 2147483647. A result of 0 may mean an
    // empty file, a missing one or a folder.
    return st.st_size > INT_MAX ? INT_MAX : static_cast<int>(st.st_size);
}

char* trim(char* text) {
    const std::size_t n = std::strlen(text);
    std::size_t start = 0;
    while (start < n && IsSpace(text[start]))
        ++start;
    if (start == n) return text;  // white space only: unchanged
    std::size_t end = n;
    while (end > start && IsSpace(text[end - 1]))
        --end;
    // Source and target overlap, so memcpy would not do.
    std::memmove(text, text + start, end - start);
    text[end - start] = '\0';
    return text;
}

void trim(std::string& text) {
    std::size_t start = 0;
    while (start < text.size() && IsSpace(text[start]))
        ++start;
    if (start == text.size()) return;
    std::size_t end = text.size();
    while (end > start && IsSpace(text[end - 1]))
        --end;
    text = text.substr(start, end - start);
}

// Unlike trim, text of white space only becomes empty.
std::string Stripped(std::string_view text) {
    std::size_t start = 0;
    std::size_t end = text.size();
    while (start < end && IsSpace(text[start]))
        ++start;
    while (end > start && IsSpace(text[end - 1]))
        --end;
    return std::string(text.substr(start, end - start));
}

std::string Blanked(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return out;
}

bool ParseReal(std::string_view text, double& out) {
    const std::string t = Stripped(text);
    if (t.empty()) return false;
    // Decimal numbers only: strtod would also take 0x10 as sixteen, and "inf" or "nan".
    if (t.find_first_not_of("0123456789+-.eE") != std::string::npos) return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtod(t.c_str(), &end);
    // The whole text must be used: "1-2" passes the character test but stops at '-'. A value out
    // of range, such as 1e999, sets errno. `out` may have been written even when the result is
    // false.
    return *end == '\0' && errno == 0 && std::isfinite(out);
}

// Counts the separators, not the pieces: "a,b,c" with ',' gives 2.
int getTokens(const char* text, char ch) {
    int n = 0;
    for (const char* p = std::strchr(text, ch); p != nullptr && ch != '\0'; p = std::strchr(p + 1, ch))
        ++n;
    return n;
}

int Sun2PC(char* buf, int count, int width) {
    if (width > 32) {
        ShowErrWarn("varible byte is more than 32");
        return 0;
    }
    // Tested before the casts, which would turn a negative count into a huge one.
    if (count <= 0 || width <= 0) return 1;
    byteorder::SwapWords(reinterpret_cast<unsigned char*>(buf), static_cast<std::size_t>(count),
                         static_cast<std::size_t>(width));
    return 1;
}

namespace {
FILE* gConsole = nullptr;  // standard output unless a program said otherwise
}  // namespace

void SetMessageConsole(FILE* console) { gConsole = console; }

void ShowErrWarn(const char* text) { ShowErrWarn(std::string(text)); }

void ShowErrWarn(const std::string& text) {
    outcome::CountMessage(text);
    // Written as bytes, so a '%' in a message is not read as a format.
    std::fwrite(text.data(), 1, text.size(), gConsole != nullptr ? gConsole : stdout);
    if (fpLog) std::fwrite(text.data(), 1, text.size(), fpLog);
}

std::string Format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // The measuring pass uses up `ap`; the writing pass needs its own copy.
    va_list ap2;
    va_copy(ap2, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, ap2);
        out.resize(static_cast<std::size_t>(n));
    }
    va_end(ap2);
    return out;
}

bool CopyText(char* dst, std::size_t cap, std::string_view src) {
    if (cap == 0) return false;
    // `cap` includes the closing zero, so 20 bytes take 19 characters. Longer text leaves `dst`
    // empty rather than cut.
    if (src.size() >= cap) {
        dst[0] = '\0';
        return false;
    }
    std::memcpy(dst, src.data(), src.size());
    dst[src.size()] = '\0';
    return true;
}

bool ReadBoundedLine(FILE* in, std::string& out, std::size_t maxLen, bool& tooLong) {
    out.clear();
    tooLong = false;
    int c = std::getc(in);
    if (c == EOF) return false;
    while (c != EOF && c != '\n') {
        if (out.size() < maxLen) {
            out += static_cast<char>(c);
        } else {
            // The rest of a long line is still read, so the next call starts on the next line.
            tooLong = true;
        }
        c = std::getc(in);
    }
    return true;
}

std::string ReadAnswer(std::size_t maxLen) {
    std::fflush(stdout);
    std::string line;
    bool tooLong = false;
    if (!ReadBoundedLine(stdin, line, maxLen, tooLong)) {
        std::fputs("\n\tError: the console was closed before the answer was given!\n", stdout);
        FatalExit(0);
    }
    if (tooLong) {
        std::printf("\n\tError: the answer is longer than %zu characters!\n", maxLen);
        FatalExit(0);
    }
    // The '\r' of a CR LF ending is dropped only now, so it has counted toward maxLen.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

void ReadAnswer(char* buf, std::size_t cap, std::size_t maxLen) {
    // Limits the answer to what `buf` holds, so CopyText does not blank it; `cap` must be at least
    // 1.
    const std::string a = ReadAnswer(maxLen < cap ? maxLen : cap - 1);
    CopyText(buf, cap, a);
}

namespace {

std::map<Question, std::string>& Given() {
    static std::map<Question, std::string> given;
    return given;
}

}  // namespace

void GiveAnswer(Question q, std::string value) { Given()[q] = std::move(value); }

const std::string* GivenAnswer(Question q) {
    const auto it = Given().find(q);
    // The answer stays stored, so a question asked again gets it again.
    return it == Given().end() ? nullptr : &it->second;
}

std::string TakeGivenAnswer(const std::string& text, std::size_t maxLen) {
    // The answer is shown where the operator's typing would stand.
    std::printf("%s\n", text.c_str());
    // A console answer ends at its line feed: so does a given one.
    std::string line = text.substr(0, text.find('\n'));
    if (line.size() > maxLen) {
        std::printf("\n\tError: the answer is longer than %zu characters!\n", maxLen);
        FatalExit(0);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::string ReadAnswer(Question q, std::size_t maxLen) {
    if (const std::string* given = GivenAnswer(q)) return TakeGivenAnswer(*given, maxLen);
    return ReadAnswer(maxLen);
}

void ReadAnswer(Question q, char* buf, std::size_t cap, std::size_t maxLen) {
    const std::string a = ReadAnswer(q, maxLen < cap ? maxLen : cap - 1);
    CopyText(buf, cap, a);
}

int RegisterCleanup(std::function<void()> fn) {
    static int next = 0;
    Cleanups()[++next] = std::move(fn);
    return next;
}

void UnregisterCleanup(int id) { Cleanups().erase(id); }

void FatalExit(int status) {
    // The list is emptied before any cleanup runs, so one that unregisters itself or calls
    // FatalExit again neither disturbs this loop nor runs the others twice.
    auto pending = std::move(Cleanups());
    Cleanups().clear();
    for (auto& [id, fn] : pending)
        fn();
    std::fflush(stdout);
    if (fpLog) {
        std::fclose(fpLog);
        // Cleared so that a message shown by an exit handler does not write to a closed file.
        fpLog = nullptr;
    }
    std::exit(status);
}
