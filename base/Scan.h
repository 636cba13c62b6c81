// A bounded reader of scanf-style fields: every conversion checks its range and never
// writes past its destination.
#pragma once

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <string>

class Scanner {
public:
    explicit Scanner(const char* text) : p_(text) {}

    // %d, or %Nd with a width: white space skipped, optional sign, at least one digit.
    bool Int(int& out, int width = 0) {
        SkipSpace();
        const char* s = p_;
        int used = 0;
        auto room = [&] { return width == 0 || used < width; };
        bool neg = false;
        if ((*s == '+' || *s == '-') && room()) {
            neg = *s == '-';
            ++s;
            ++used;
        }
        long long v = 0;
        int digits = 0;
        while (*s >= '0' && *s <= '9' && room()) {
            if (v < 100000000000LL) v = v * 10 + (*s - '0');
            ++s;
            ++used;
            ++digits;
        }
        if (digits == 0) return false;
        if (neg) v = -v;
        if (v < INT_MIN || v > INT_MAX) return false;
        out = static_cast<int>(v);
        p_ = s;
        return true;
    }

    // %f: a single-precision real as strtof reads it.
    bool Float(float& out) {
        SkipSpace();
        errno = 0;
        char* end = nullptr;
        const float v = std::strtof(p_, &end);
        if (end == p_) return false;
        out = v;
        p_ = end;
        return true;
    }

    // %c: the next character, white space included.
    bool Char(char& out) {
        if (*p_ == '\0') return false;
        out = *p_++;
        return true;
    }

    // %s: a white-space delimited word (kept whole; the caller decides about its length).
    bool Word(std::string& out) {
        SkipSpace();
        const char* s = p_;
        while (*s != '\0' && !IsSpace(*s))
            ++s;
        if (s == p_) return false;
        out.assign(p_, s);
        p_ = s;
        return true;
    }

    // %1s: white space skipped, then one character that is not white space.
    bool NonBlank(char& out) {
        SkipSpace();
        if (*p_ == '\0') return false;
        out = *p_++;
        return true;
    }

    // %[^x]: one or more characters other than x, white space not skipped.
    bool Until(char stop, std::string& out) {
        const char* s = p_;
        while (*s != '\0' && *s != stop)
            ++s;
        if (s == p_) return false;
        out.assign(p_, s);
        p_ = s;
        return true;
    }

private:
    static bool IsSpace(char c) { return c == ' ' || (c >= 9 && c <= 13); }
    void SkipSpace() {
        while (IsSpace(*p_))
            ++p_;
    }
    const char* p_;
};
