/*
 * Reads a whole XML file into memory, lets pugixml parse it in place, and gives callers small
 * helpers to walk the tree and word messages about it. Load must succeed before nodes are used; it
 * refuses oversized, over-dense, malformed or DTD-bearing input with one message. Names and texts
 * come back as views into the document's storage, so they last no longer than the document. Line
 * numbers are worked out only when a message needs one, from a second pass over the file.
 * PeekRootName works apart from all this, scanning the start of a file by hand.
 */
#include "metadata/Xml.h"

#include "base/Handles.h"
#include "base/mystd.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

namespace metadata {

namespace {

// Documents larger than this are refused before anything is read.
constexpr std::int64_t kMaxDocumentBytes = std::int64_t{4} << 30;

// XML's own four white space characters; unlike std::isspace, the answer does not depend on the
// locale, and a negative char is harmless.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

bool XmlDocument::Load(const std::string& path, Messages& messages) {
    path_ = path;
    FileHandle f;
    if (!f.Open(path.c_str(), O_RDONLY)) {
        messages.push_back(Format("%s: can not be read (%s)", path.c_str(), std::strerror(errno)));
        return false;
    }
    const std::int64_t size = f.OpenedSize();
    if (size < 0 || size > kMaxDocumentBytes) {
        messages.push_back(Format("%s: is larger than an XML document is read (%lld bytes)", path.c_str(),
                                  static_cast<long long>(size)));
        return false;
    }
    size_ = static_cast<std::size_t>(size);
    buffer_.reset(new char[size_ + 1]);
    std::size_t got = 0;
    // A read may return fewer bytes than asked, so it repeats from where the last one ended. A
    // file that shrank after its size was taken ends the loop early and is refused below.
    while (got < size_) {
        const long long n = f.ReadAt(buffer_.get() + got, size_ - got, static_cast<std::int64_t>(got));
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got != size_) {
        messages.push_back(Format("%s: can not be read whole", path.c_str()));
        return false;
    }
    buffer_[size_] = '\0';
    // The parsed tree costs up to 64 bytes an element and 40 an attribute: a document of
    // empty elements packed close would take sixteen times its size. Real documents hold an
    // element in 40 bytes or more; one whose tree would outgrow eight times its size is refused
    // before it is parsed.
    std::size_t elements = 0, attributes = 0;
    // Both counts are deliberately rough and lean high: a '<' inside a comment or an '=' in plain
    // text counts too.
    const std::string_view text(buffer_.get(), size_);
    for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1))
        if (at + 1 < size_ && text[at + 1] != '/' && text[at + 1] != '!' && text[at + 1] != '?') ++elements;
    for (std::size_t at = text.find('='); at != std::string_view::npos; at = text.find('=', at + 1))
        ++attributes;
    // The constant lets small documents through at any density. A million bytes of "<a/>" hold
    // 250,000 elements, so 16,000,000 exceeds 8,065,536 and is refused; 8,192 bytes of the same
    // just pass.
    if (elements * 64 + attributes * 40 > 8 * size_ + 65536) {
        messages.push_back(
            Format("%s: holds %zu elements in %zu bytes, more than an XML document of its size can be "
                   "read with; the document is passed over",
                   path.c_str(), elements, size_));
        return false;
    }
    // The document type is parsed (so that it can be refused), never used: pugixml expands no
    // entity but the five of XML itself and character references.
    const unsigned options = pugi::parse_default | pugi::parse_doctype;
    const pugi::xml_parse_result r = doc_.load_buffer_inplace(buffer_.get(), size_, options, pugi::encoding_auto);
    if (!r) {
        const std::size_t line = LineAt(r.offset);
        messages.push_back(Format("%s: line %zu: not well-formed XML (%s); the document is passed over", path.c_str(),
                                  line, r.description()));
        doc_.reset();
        return false;
    }
    // A document type can only stand beside the root element, so the top level is all that needs
    // searching. The message is made before the reset, which invalidates n.
    for (pugi::xml_node n = doc_.first_child(); n; n = n.next_sibling()) {
        if (n.type() == pugi::node_doctype) {
            messages.push_back(
                Format("%s: line %zu: a document type declaration (DTD) is not accepted; the document is passed over",
                       path.c_str(), LineOf(n)));
            doc_.reset();
            return false;
        }
    }
    if (!Root()) {
        messages.push_back(Format("%s: holds no element; the document is passed over", path.c_str()));
        return false;
    }
    return true;
}

std::size_t XmlDocument::LineOf(pugi::xml_node node) const { return LineAt(node.offset_debug()); }

std::size_t XmlDocument::LineAt(std::ptrdiff_t off) const {
    if (off < 0 || buffer_ == nullptr) return 0;
    if (lineStarts_.empty()) {
        // Parsing in place rewrote parts of the buffer: the lines are counted in the file.
        FileHandle f;
        lineStarts_.push_back(0);
        if (f.Open(path_.c_str(), O_RDONLY)) {
            std::vector<char> chunk(std::size_t{1} << 20);
            std::int64_t pos = 0;
            long long n = 0;
            while ((n = f.ReadAt(chunk.data(), chunk.size(), pos)) > 0) {
                // Positions are kept relative to the file, not the chunk, so a line that straddles
                // two chunks needs no special care.
                for (long long i = 0; i < n; ++i)
                    if (chunk[static_cast<std::size_t>(i)] == '\n')
                        lineStarts_.push_back(static_cast<std::size_t>(pos + i + 1));
                pos += n;
            }
        }
    }
    const auto it = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), static_cast<std::size_t>(off));
    return static_cast<std::size_t>(it - lineStarts_.begin());
}

std::string XmlDocument::About(pugi::xml_node node, std::string_view what) const {
    const std::size_t line = LineOf(node);
    const std::string name(LocalName(node));
    if (line == 0)
        return Format("%s: <%s>: %.*s", path_.c_str(), name.c_str(), static_cast<int>(what.size()), what.data());
    return Format("%s: line %zu: <%s>: %.*s", path_.c_str(), line, name.c_str(), static_cast<int>(what.size()),
                  what.data());
}

// Cuts at the first colon, so "x:Stage" gives "Stage"; a name without one is returned whole. The
// view points at the node's own name.
std::string_view LocalName(pugi::xml_node node) {
    const std::string_view name = node.name();
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Looks at direct children only. The empty node returned on failure can be passed on to Child or
// Text, which then yield an empty node or empty text, so lookups chain without checks.
pugi::xml_node Child(pugi::xml_node node, std::string_view name) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && LocalName(c) == name) return c;
    return {};
}

// Takes just the first text or CDATA child; text that follows a nested element is not included.
std::string_view Text(pugi::xml_node node) {
    std::string_view t = node.child_value();
    while (!t.empty() && IsSpace(t.front()))
        t.remove_prefix(1);
    while (!t.empty() && IsSpace(t.back()))
        t.remove_suffix(1);
    return t;
}

std::string Quoted(std::string_view text) {
    constexpr std::size_t kWidth = 60;
    const std::size_t line = text.find_first_of("\r\n");
    // Decided before the text is shortened, since afterwards nothing tells whether something was
    // dropped. "ab\ncd" becomes "ab..." inside the quotes.
    const bool cut = line != std::string_view::npos || text.size() > kWidth;
    text = text.substr(0, std::min(line, kWidth));
    std::string out(1, '"');
    out.append(Blanked(text));
    out.append(cut ? "...\"" : "\"");
    return out;
}

// std::from_chars accepts neither leading blanks nor a plus sign, so both are removed first: "
// +1.5e3 " gives 1500.
std::optional<double> Number(std::string_view text) {
    while (!text.empty() && IsSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back()))
        text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    if (text.front() == '+') text.remove_prefix(1);
    double v = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, v);
    // Three separate refusals: ec catches text that is no number and values out of range such as
    // "1e999", ptr catches leftovers as in "12 m", and isfinite catches "inf" and "nan", which
    // from_chars does parse.
    if (ec != std::errc() || ptr != end || !std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace metadata

namespace metadata {

std::string PeekRootName(const std::string& path) {
    FileHandle f;
    if (!f.Open(path.c_str(), O_RDONLY)) return {};
    std::string head(65536, '\0');
    const long long n = f.ReadAt(head.data(), head.size(), 0);
    head.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    std::size_t pos = 0;
    // Steps over a UTF-8 byte order mark, which would otherwise fail the test for '<'.
    if (head.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
    while (pos < head.size()) {
        while (pos < head.size() && IsSpace(head[pos]))
            ++pos;
        if (pos >= head.size() || head[pos] != '<') return {};
        // Must come before the "<!" branch, which a comment would also match. The search starts
        // after the opening four characters so that their hyphens can not serve as part of the end
        // mark.
        if (head.compare(pos, 4, "<!--") == 0) {
            const auto end = head.find("-->", pos + 4);
            if (end == std::string::npos) return {};
            pos = end + 3;
        } else if (head.compare(pos, 2, "<?") == 0) {
            const auto end = head.find("?>", pos + 2);
            if (end == std::string::npos) return {};
            pos = end + 2;
        } else if (head.compare(pos, 2, "<!") == 0) {
            // A document type: skipped here (with its internal subset); Load refuses it.
            const auto bracket = head.find('[', pos);
            const auto close = head.find('>', pos);
            std::size_t end = close;
            // A '>' inside the internal subset does not end the declaration. In <!DOCTYPE a
            // [<!ENTITY b "c">]> the first '>' closes the entity, so the search resumes after ']'.
            // A bracket beyond the first '>' belongs to later content and is ignored.
            if (bracket != std::string::npos && bracket < close) {
                const auto subsetEnd = head.find(']', bracket);
                end = subsetEnd == std::string::npos ? subsetEnd : head.find('>', subsetEnd);
            }
            if (end == std::string::npos) return {};
            pos = end + 1;
        } else {
            std::size_t end = pos + 1;
            // The name ends at white space, '>' or '/', so "<x:a/>" yields "a".
            while (end < head.size() && !IsSpace(head[end]) && head[end] != '>' && head[end] != '/')
                ++end;
            std::string name = head.substr(pos + 1, end - pos - 1);
            if (const auto colon = name.find(':'); colon != std::string::npos) name.erase(0, colon + 1);
            return name;
        }
    }
    // Reached when the file is empty or unreadable, or when what was read ends right after a
    // skipped construct.
    return {};
}

}  // namespace metadata
