/* Parsing a description word by word; see description.h. */
#include "description.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "base_port.h"

namespace ppdemo {
namespace {

constexpr int32_t kMaxConsumers = 8;
constexpr int32_t kMaxThreads = 64;

const char *kind_word(ElementKind kind)
{
    switch (kind) {
    case ElementKind::Source: return "src";
    case ElementKind::Module: return "module";
    case ElementKind::Sinks: return "sinks";
    }
    return "";
}

/* The name an unnamed element gets: its kind's, numbered from the second. */
const char *default_name(ElementKind kind)
{
    return kind == ElementKind::Module ? "ppbase" : kind_word(kind);
}

bool parse_count(const std::string &text, int32_t low, int32_t high, int32_t &out)
{
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || text.empty() || *end != '\0' || value < low || value > high)
        return false;
    out = static_cast<int32_t>(value);
    return true;
}

bool parse_ratio(const std::string &text, double &out)
{
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(value >= 0.0 && value <= 1.0))
        return false;
    out = value;
    return true;
}

/* "0x101,0x202": identities, each given once. */
bool parse_identities(const std::string &text, std::vector<uint32_t> &out)
{
    std::stringstream items(text);
    std::string item;
    out.clear();
    while (std::getline(items, item, ',')) {
        char *end = nullptr;
        errno = 0;
        const unsigned long long value = std::strtoull(item.c_str(), &end, 0);
        if (errno != 0 || item.empty() || *end != '\0' || value == 0 || value > UINT32_MAX)
            return false;
        for (uint32_t seen : out) {
            if (seen == value)
                return false;
        }
        out.push_back(static_cast<uint32_t>(value));
    }
    return !out.empty() && out.size() <= BASE_PORT_MAX_STREAMS;
}

/* answer=: in place, later, or mixed in the command line's share (kept). */
bool parse_answer(const std::string &text, Element &element)
{
    if (text == "inplace") {
        element.answer = AnswerMode::InPlace;
        element.deferred_ratio = 0.0;
    } else if (text == "later") {
        element.answer = AnswerMode::Later;
        element.deferred_ratio = 1.0;
    } else if (text != "mixed") {
        return false;
    }
    return true;
}

/* Applies key=value to element; false when the kind has no such key or the
 * value is out of range. */
bool apply_property(Element &element, const std::string &key, const std::string &value)
{
    if (key == "name")
        return !(element.name = value).empty();
    switch (element.kind) {
    case ElementKind::Source:
        return key == "streams" && parse_count(value, 1, BASE_PORT_MAX_STREAMS, element.streams);
    case ElementKind::Module:
        if (key == "path")
            return !(element.path = value).empty();
        return key == "streams" && parse_identities(value, element.picked);
    case ElementKind::Sinks:
        if (key == "consumers")
            return parse_count(value, 1, kMaxConsumers, element.consumers);
        if (key == "answer")
            return parse_answer(value, element);
        if (key == "threads")
            return parse_count(value, 0, kMaxThreads, element.threads);
        if (key == "dirty")
            return parse_ratio(value, element.dirty_ratio);
        return key == "streams" && parse_identities(value, element.picked);
    }
    return false;
}

/* Where the parse stands: the element a property belongs to, and the end of
 * the chain a "!" continues. An end may be a reference ("a."), resolved once
 * every element is named, since it may name one that comes later. */
class Parser {
public:
    Parser(const ElementDefaults &defaults, Description &description, std::string &error)
        : defaults_(defaults), description_(description), error_(error)
    {
    }

    bool word(const std::string &word);
    bool finish();

private:
    struct End {
        size_t element = 0;
        std::string reference; /* set for "a.": element is resolved at finish */
    };
    struct Reference {
        size_t link;
        bool from;
        std::string name;
    };
    bool element(ElementKind kind);
    bool reference(const std::string &name);
    bool property(const std::string &word);
    /* Joins the chain's end to end, the new end; a new chain when no "!"
     * came before. */
    void joined(const End &end);
    bool resolve(const std::string &name, size_t &index);
    bool fail(const std::string &why)
    {
        error_ = why;
        return false;
    }

    const ElementDefaults &defaults_;
    Description &description_;
    std::string &error_;
    std::vector<Reference> references_;
    bool after_bang_ = false;
    bool have_end_ = false;
    End end_;
    /* A chain that starts "a. streams=..." picks for its first link. */
    std::vector<uint32_t> start_picked_;
    enum class Target { None, Element, StartReference, LinkReference } target_ = Target::None;
};

void Parser::joined(const End &end)
{
    if (after_bang_ && have_end_) {
        Link link{end_.element, end.element, {}};
        if (!end_.reference.empty()) {
            link.picked = start_picked_;
            references_.push_back({description_.links.size(), true, end_.reference});
        }
        if (!end.reference.empty())
            references_.push_back({description_.links.size(), false, end.reference});
        description_.links.push_back(link);
    }
    start_picked_.clear();
    after_bang_ = false;
    have_end_ = true;
    end_ = end;
}

bool Parser::element(ElementKind kind)
{
    Element element;
    element.kind = kind;
    element.streams = defaults_.streams;
    element.deferred_ratio = defaults_.deferred_ratio;
    element.threads = defaults_.consumer_threads;
    element.dirty_ratio = defaults_.dirty_ratio;
    description_.elements.push_back(element);
    joined({description_.elements.size() - 1, {}});
    target_ = Target::Element;
    return true;
}

bool Parser::reference(const std::string &name)
{
    if (name.empty())
        return fail("\".\" names no element");
    target_ = after_bang_ ? Target::LinkReference : Target::StartReference;
    joined({0, name});
    return true;
}

bool Parser::property(const std::string &word)
{
    const size_t equals = word.find('=');
    if (equals == std::string::npos || equals == 0)
        return fail("\"" + word +
                    "\" is neither an element (src, module, sinks), a NAME. nor "
                    "a key=value property");
    const std::string key = word.substr(0, equals);
    const std::string value = word.substr(equals + 1);
    if (target_ == Target::None)
        return fail("property \"" + word + "\" belongs to no element");
    if (target_ != Target::Element) {
        std::vector<uint32_t> &picked =
            target_ == Target::StartReference ? start_picked_ : description_.links.back().picked;
        if (key != "streams" || !parse_identities(value, picked))
            return fail("after a NAME. only streams=ID,... may follow, not \"" + word + "\"");
        return true;
    }
    Element &element = description_.elements.back();
    if (!apply_property(element, key, value))
        return fail(std::string("bad property for ") + kind_word(element.kind) + ": \"" + word +
                    "\"");
    return true;
}

bool Parser::word(const std::string &word)
{
    if (word == "!") {
        if (!have_end_ || after_bang_)
            return fail("\"!\" joins nothing to what comes before it");
        after_bang_ = true;
        target_ = Target::None;
        return true;
    }
    for (ElementKind kind : {ElementKind::Source, ElementKind::Module, ElementKind::Sinks}) {
        if (word == kind_word(kind))
            return element(kind);
    }
    if (word.back() == '.' && word.find('=') == std::string::npos)
        return reference(word.substr(0, word.size() - 1));
    return property(word);
}

bool Parser::resolve(const std::string &name, size_t &index)
{
    for (size_t i = 0; i < description_.elements.size(); i++) {
        if (description_.elements[i].name == name) {
            index = i;
            return true;
        }
    }
    return fail("\"" + name + ".\" names no element");
}

bool Parser::finish()
{
    if (after_bang_)
        return fail("the description ends with \"!\"");
    if (description_.elements.empty())
        return fail("the description names no element");
    /* Names: given ones must be distinct; the others are numbered by kind. */
    int32_t unnamed[3] = {0, 0, 0};
    for (Element &element : description_.elements) {
        if (!element.name.empty())
            continue;
        int32_t &count = unnamed[static_cast<int>(element.kind)];
        element.name = default_name(element.kind);
        if (count++ > 0)
            element.name += std::to_string(count - 1);
    }
    for (size_t i = 0; i < description_.elements.size(); i++) {
        for (size_t j = 0; j < i; j++) {
            if (description_.elements[i].name == description_.elements[j].name)
                return fail("two elements are named " + description_.elements[i].name);
        }
    }
    for (const Reference &reference : references_) {
        Link &link = description_.links[reference.link];
        if (!resolve(reference.name, reference.from ? link.from : link.to))
            return false;
    }
    return true;
}

} // namespace

bool parse_description(const std::string &text, const ElementDefaults &defaults,
                       Description &description, std::string &error)
{
    description = {};
    Parser parser(defaults, description, error);
    std::stringstream words(text);
    std::string word;
    while (words >> word) {
        if (!parser.word(word))
            return false;
    }
    return parser.finish();
}

Description shorthand_description(const std::string &library, const ElementDefaults &defaults,
                                  int32_t consumers)
{
    Description description;
    Element source;
    source.kind = ElementKind::Source;
    source.name = "src";
    source.streams = defaults.streams;
    Element module;
    module.kind = ElementKind::Module;
    module.name = "ppbase";
    module.path = library;
    Element sinks;
    sinks.kind = ElementKind::Sinks;
    sinks.name = "sinks";
    sinks.consumers = consumers;
    sinks.deferred_ratio = defaults.deferred_ratio;
    sinks.threads = defaults.consumer_threads;
    sinks.dirty_ratio = defaults.dirty_ratio;
    description.elements = {source, module, sinks};
    description.links = {{0, 1, {}}, {1, 2, {}}};
    return description;
}

std::string identity_list(const std::vector<uint32_t> &identities)
{
    std::string list;
    for (uint32_t identity : identities) {
        char text[16];
        std::snprintf(text, sizeof(text), "%s0x%x", list.empty() ? "" : " ", identity);
        list += text;
    }
    return list;
}

} // namespace ppdemo
