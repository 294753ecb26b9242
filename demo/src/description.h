/* A pipeline description in the manner of a launch line, parsed: elements
 * joined by " ! ", each a kind (src, module, sinks) with key=value
 * properties, and "NAME." to start a further branch from a named element or
 * to end one in it. Only the text is checked here: what the elements may be
 * joined to is the topology's to say (topology.h).
 * Plain data; thread-bound. */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ppdemo {

enum class ElementKind { Source, Module, Sinks };

/* How the consumers of a sinks element answer each buffer. */
enum class AnswerMode { InPlace, Later, Mixed };

struct Element {
    ElementKind kind = ElementKind::Module;
    std::string name;
    int32_t streams = 0;   /* src: how many streams it diverts on */
    std::string path;      /* module: a derived module's library, "" for the base */
    int32_t consumers = 1; /* sinks */
    AnswerMode answer = AnswerMode::Mixed;
    double deferred_ratio = 0;    /* sinks: the share answered later, from answer= */
    int32_t threads = 0;          /* sinks: workers that send the later answers */
    double dirty_ratio = 0;       /* sinks */
    std::vector<uint32_t> picked; /* streams=: what it carries of its upstream's, empty for all */
};

/* "from ! to", with the streams the link picks (empty for all). */
struct Link {
    size_t from = 0;
    size_t to = 0;
    std::vector<uint32_t> picked;
};

/* Defaults for what an element leaves unsaid: the command line's. */
struct ElementDefaults {
    int32_t streams = 2;
    double deferred_ratio = 0.5;
    double dirty_ratio = 0.25;
    int32_t consumer_threads = 0;
};

struct Description {
    std::vector<Element> elements;
    std::vector<Link> links; /* in the order the text gives them */
};

/* Parses text; false with error naming the word that is wrong. Elements
 * left unnamed are named after their kind: "src", "ppbase", "sinks", then
 * "ppbase1", "sinks1", ... */
bool parse_description(const std::string &text, const ElementDefaults &defaults,
                       Description &description, std::string &error);

/* What --module LIB (or no description at all) stands for, "src streams=S !
 * module path=LIB ! sinks consumers=C": the base module when library is
 * empty, named "ppbase". */
Description shorthand_description(const std::string &library, const ElementDefaults &defaults,
                                  int32_t consumers);

/* "0x101 0x202". */
std::string identity_list(const std::vector<uint32_t> &identities);

} // namespace ppdemo
