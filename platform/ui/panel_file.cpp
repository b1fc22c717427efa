/*
 * The panel file's reader: a small XML parser for the subset a Designer form
 * uses (elements, attributes, text, comments, the declaration, CDATA and the
 * five named and numeric character references), then the form's widgets,
 * layouts and spacers taken out of its elements. It is written here because
 * the programs that need it link no XML library: the Qt window loads the
 * form with QUiLoader, the others have nothing of Qt. A form is a few
 * kilobytes, so it is parsed into a whole element tree first.
 */
#include "platform/ui/panel_file.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {
typedef struct Element {
    std::string name;
    std::map<std::string, std::string> attributes;
    std::string text; /* the text directly inside, decoded */
    std::vector<Element> children;
} Element;

typedef struct Parser {
    const std::string &in;
    size_t at;
    std::string error;
} Parser;
} // namespace

static int fail(Parser &p, const char *what)
{
    if (p.error.empty())
        p.error = std::string(what) + " at byte " + std::to_string(p.at);
    return -1;
}

static bool startsWith(const Parser &p, const char *s)
{
    return p.in.compare(p.at, strlen(s), s) == 0;
}

/* Skips past the next occurrence of end. Returns 0, or -1 when there is none. */
static int skipPast(Parser &p, const char *end, const char *what)
{
    size_t found = p.in.find(end, p.at);
    if (found == std::string::npos)
        return fail(p, what);
    p.at = found + strlen(end);
    return 0;
}

static void appendUtf8(std::string &out, unsigned long c)
{
    if (c < 0x80) {
        out += (char)c;
    } else if (c < 0x800) {
        out += (char)(0xC0 | (c >> 6));
        out += (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += (char)(0xE0 | (c >> 12));
        out += (char)(0x80 | ((c >> 6) & 0x3F));
        out += (char)(0x80 | (c & 0x3F));
    } else {
        out += (char)(0xF0 | (c >> 18));
        out += (char)(0x80 | ((c >> 12) & 0x3F));
        out += (char)(0x80 | ((c >> 6) & 0x3F));
        out += (char)(0x80 | (c & 0x3F));
    }
}

/* Decodes text up to (not including) stop, which ends it. */
static int readText(Parser &p, char stop, std::string &out)
{
    while (p.at < p.in.size() && p.in[p.at] != stop) {
        char c = p.in[p.at];
        if (c == '<' && stop != '<')
            return fail(p, "'<' in an attribute value");
        if (c != '&') {
            out += c;
            p.at++;
            continue;
        }
        size_t semi = p.in.find(';', p.at);
        if (semi == std::string::npos || semi - p.at > 12)
            return fail(p, "unterminated character reference");
        std::string ref = p.in.substr(p.at + 1, semi - p.at - 1);
        static const struct {
            const char *name;
            char c;
        } named[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
        bool known = false;
        for (const auto &n : named)
            if (ref == n.name) {
                out += n.c;
                known = true;
            }
        if (!known) {
            if (ref.size() < 2 || ref[0] != '#')
                return fail(p, "unknown entity");
            char *end = nullptr;
            bool hex = ref[1] == 'x';
            unsigned long code = strtoul(ref.c_str() + (hex ? 2 : 1), &end, hex ? 16 : 10);
            if (*end || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                return fail(p, "bad character reference");
            appendUtf8(out, code);
        }
        p.at = semi + 1;
    }
    return 0;
}

static bool isNameChar(char c)
{
    return isalnum((unsigned char)c) || c == '_' || c == '-' || c == '.' || c == ':' || (unsigned char)c >= 0x80;
}

static void skipSpace(Parser &p)
{
    while (p.at < p.in.size() && isspace((unsigned char)p.in[p.at]))
        p.at++;
}

static std::string readName(Parser &p)
{
    size_t start = p.at;
    while (p.at < p.in.size() && isNameChar(p.in[p.at]))
        p.at++;
    return p.in.substr(start, p.at - start);
}

/* Comments, processing instructions and a doctype between elements. */
static int skipMarkup(Parser &p, bool *skipped)
{
    *skipped = true;
    if (startsWith(p, "<!--"))
        return skipPast(p, "-->", "unterminated comment");
    if (startsWith(p, "<?"))
        return skipPast(p, "?>", "unterminated declaration");
    if (startsWith(p, "<!DOCTYPE"))
        return skipPast(p, ">", "unterminated doctype");
    *skipped = false;
    return 0;
}

static int readElement(Parser &p, Element &e, int depth);

/* The contents of e after its start tag, through its end tag. */
static int readContents(Parser &p, Element &e, int depth)
{
    for (;;) {
        if (readText(p, '<', e.text) < 0)
            return -1;
        if (p.at >= p.in.size())
            return fail(p, ("unterminated element <" + e.name + ">").c_str());
        bool skipped;
        if (skipMarkup(p, &skipped) < 0)
            return -1;
        if (skipped)
            continue;
        if (startsWith(p, "<![CDATA[")) {
            size_t end = p.in.find("]]>", p.at);
            if (end == std::string::npos)
                return fail(p, "unterminated CDATA");
            e.text += p.in.substr(p.at + 9, end - p.at - 9);
            p.at = end + 3;
            continue;
        }
        if (startsWith(p, "</")) {
            p.at += 2;
            if (readName(p) != e.name)
                return fail(p, ("mismatched end tag of <" + e.name + ">").c_str());
            skipSpace(p);
            if (p.at >= p.in.size() || p.in[p.at] != '>')
                return fail(p, "bad end tag");
            p.at++;
            return 0;
        }
        e.children.emplace_back();
        if (readElement(p, e.children.back(), depth + 1) < 0)
            return -1;
    }
}

/* An element starting at its '<'. Forms nest a few levels; far deeper
   nesting is refused rather than followed down the stack. */
static int readElement(Parser &p, Element &e, int depth)
{
    if (depth > 64)
        return fail(p, "elements nested too deeply");
    p.at++;
    e.name = readName(p);
    if (e.name.empty())
        return fail(p, "element without a name");
    for (;;) {
        skipSpace(p);
        if (p.at >= p.in.size())
            return fail(p, "unterminated start tag");
        if (startsWith(p, "/>")) {
            p.at += 2;
            return 0;
        }
        if (p.in[p.at] == '>') {
            p.at++;
            return readContents(p, e, depth);
        }
        std::string name = readName(p);
        skipSpace(p);
        if (name.empty() || p.at >= p.in.size() || p.in[p.at] != '=')
            return fail(p, "bad attribute");
        p.at++;
        skipSpace(p);
        char quote = p.at < p.in.size() ? p.in[p.at] : '\0';
        if (quote != '"' && quote != '\'')
            return fail(p, "unquoted attribute value");
        p.at++;
        std::string value;
        if (readText(p, quote, value) < 0)
            return -1;
        if (p.at >= p.in.size())
            return fail(p, "unterminated attribute value");
        p.at++;
        e.attributes[name] = value;
    }
}

static std::string attribute(const Element &e, const char *name)
{
    auto found = e.attributes.find(name);
    return found == e.attributes.end() ? std::string() : found->second;
}

/* A property's value: the text of its one value element, or of a rect's or
   size's parts joined by spaces. */
static std::string propertyValue(const Element &property)
{
    if (property.children.empty())
        return std::string();
    const Element &value = property.children.front();
    if (value.children.empty())
        return value.text;
    std::string joined;
    for (const Element &part : value.children)
        joined += (joined.empty() ? "" : " ") + part.text;
    return joined;
}

static void takeNode(const Element &e, PanelNode &node);

/* The widgets, layouts and spacers among e's children, and those of a
   layout's items, in order. */
static void takeChildren(const Element &e, PanelNode &node)
{
    for (const Element &child : e.children) {
        if (child.name == "property") {
            node.properties[attribute(child, "name")] = propertyValue(child);
        } else if (child.name == "widget" || child.name == "layout" || child.name == "spacer") {
            node.children.emplace_back();
            takeNode(child, node.children.back());
        } else if (child.name == "item") {
            takeChildren(child, node);
        }
    }
}

static void takeNode(const Element &e, PanelNode &node)
{
    node.kind = e.name;
    node.className = attribute(e, "class");
    node.name = attribute(e, "name");
    takeChildren(e, node);
}

int readPanelText(const std::string &text, PanelNode *top, std::string *error)
{
    Parser p{text, 0, ""};
    Element root;
    for (;;) {
        skipSpace(p);
        bool skipped;
        if (skipMarkup(p, &skipped) < 0) {
            *error = p.error;
            return -1;
        }
        if (!skipped)
            break;
    }
    if (p.at >= text.size() || text[p.at] != '<' || readElement(p, root, 0) < 0) {
        *error = p.error.empty() ? "no element" : p.error;
        return -1;
    }
    const Element *widget = root.name == "widget" ? &root : nullptr;
    for (const Element &child : root.children)
        if (!widget && child.name == "widget")
            widget = &child;
    if (!widget) {
        *error = "no widget in the form";
        return -1;
    }
    *top = PanelNode();
    takeNode(*widget, *top);
    return 0;
}

const std::string &panelProperty(const PanelNode &node, const char *name, const std::string &fallback)
{
    auto found = node.properties.find(name);
    return found == node.properties.end() ? fallback : found->second;
}

int panelNumber(const PanelNode &node, const char *name, int fallback)
{
    auto found = node.properties.find(name);
    if (found == node.properties.end() || found->second.empty())
        return fallback;
    char *end = nullptr;
    long n = strtol(found->second.c_str(), &end, 10);
    return *end ? fallback : (int)n;
}
