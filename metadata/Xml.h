// Reading FDSN XML documents safely: pugixml, no DTD, no entity expansion, names without
// their namespace prefix, and messages that name the file, the line and the element.
#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace metadata {

// What reading a document had to say; each text names the file and, where known, the line.
using Messages = std::vector<std::string>;

class XmlDocument {
public:
    // Parses the file. False (with a message) when it can not be read, is not well formed,
    // or declares a document type: FDSN documents have none, and refusing one keeps every
    // entity, external or internal, out by construction.
    bool Load(const std::string& path, Messages& messages);
    pugi::xml_node Root() const { return doc_.document_element(); }
    const std::string& Path() const { return path_; }
    // The 1-based line of a node (0 when it is not known).
    std::size_t LineOf(pugi::xml_node node) const;
    // The 1-based line of a byte offset into the file.
    std::size_t LineAt(std::ptrdiff_t offset) const;
    // "FILE: line N: <Element>: what" for a message about a node.
    std::string About(pugi::xml_node node, std::string_view what) const;

private:
    std::string path_;
    std::unique_ptr<char[]> buffer_;  // parsed in place: pugixml's names point into it
    std::size_t size_ = 0;
    mutable std::vector<std::size_t> lineStarts_;  // made on the first message that needs a line
    pugi::xml_document doc_;
};

// The element name without its namespace prefix.
std::string_view LocalName(pugi::xml_node node);
// The first child element with that local name (any prefix), or an empty node.
pugi::xml_node Child(pugi::xml_node node, std::string_view name);
// The text of a node, without white space at either end.
std::string_view Text(pugi::xml_node node);
// The text of the first child of that name.
inline std::string_view ChildText(pugi::xml_node node, std::string_view name) { return Text(Child(node, name)); }
// A finite number that is the whole text.
std::optional<double> Number(std::string_view text);
// A document's text as a message quotes it: its first line, at most 60 characters (then
// "..."), control characters as blanks, in double quotes.
std::string Quoted(std::string_view text);

// How many of one kind of element a document's part is read with: far above any real
// instrument or catalogue, so that a hostile document can not make the reading or the
// evaluation of a response run for minutes.
inline constexpr std::size_t kMaxStages = 100;         // stages in one response
inline constexpr std::size_t kMaxRoots = 1000;         // zeros, or poles, in one stage
inline constexpr std::size_t kMaxNumerators = 10000;   // FIR taps or numerator coefficients in one stage
inline constexpr std::size_t kMaxDenominators = 1000;  // denominator coefficients in one stage

// Calls fn for every child element of that local name, at most `limit` of them; false (having
// called fn for none beyond it) when there are more.
template <typename Fn> bool ForEachChildUpTo(pugi::xml_node node, std::string_view name, std::size_t limit, Fn fn);

// Calls fn for every child element of that local name.
template <typename Fn> void ForEachChild(pugi::xml_node node, std::string_view name, Fn fn) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && LocalName(c) == name) fn(c);
}

template <typename Fn> bool ForEachChildUpTo(pugi::xml_node node, std::string_view name, std::size_t limit, Fn fn) {
    std::size_t n = 0;
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element || LocalName(c) != name) continue;
        if (++n > limit) return false;
        fn(c);
    }
    return true;
}

}  // namespace metadata

namespace metadata {
// The local name of a file's root element, read from its first 64 KB without parsing the
// rest; empty when the file does not begin as an XML document.
std::string PeekRootName(const std::string& path);
}  // namespace metadata
