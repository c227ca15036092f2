// The installed interface description against the live object's introspection: the same
// interfaces, methods, arguments, signals and properties, each documented in the file.

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <cctype>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dbus/BusNames.hpp"
#include "dbus/DBusHandle.hpp"
#include "dbus/ShelfInfoBusTypes.hpp"
#include "support/FileText.hpp"
#include "support/bus/PrivateBus.hpp"

namespace korvan::test {
namespace {

// Just enough XML for introspection data: elements, attributes, comments, declarations.
struct Element {
    // Tag name; the nameless root that parseXml builds keeps it empty.
    std::string name;
    // Attribute values after entity decoding; a repeated attribute keeps its last value.
    std::map<std::string, std::string> attributes;
    // Child elements in document order. Text between tags is never stored, since the parser only
    // looks at '<' positions.
    std::vector<Element> children;
};

// Replaces the five named entities and copies everything else, a lone '&' included. For "a&lt;b"
// the '&' finds ';' at index 4, "lt" maps to '<', and the result is "a<b". Numeric references such
// as "&#60;" are not in the table and stay as written.
std::string decodeEntities(const std::string& text) {
    static const std::map<std::string, char> entities = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const size_t end = text[i] == '&' ? text.find(';', i) : std::string::npos;
        const auto entity = end == std::string::npos
                                ? entities.end()
                                : entities.find(text.substr(i + 1, end - i - 1));
        if (entity == entities.end()) {
            out += text[i];
        } else {
            out += entity->second;
            // Jump to the ';' so that the loop's ++i resumes just after the entity.
            i = end;
        }
    }
    return out;
}

// Makes a single pass with a stack of open elements: each start tag becomes a child of the
// innermost open element, and each end tag must match it. Malformed input throws
// std::runtime_error naming a position or tag. On success it returns a copy of the one top-level
// node element.
Element parseXml(const std::string& xml) {
    Element root;
    // Starts with a nameless root so that top-level elements have a parent. Only the innermost
    // open element ever gains children, so the vectors holding still-open ancestors never grow,
    // and these pointers stay valid.
    std::vector<Element*> open = {&root};
    size_t pos = 0;
    auto skipSpace = [&] {
        while (pos < xml.size() && std::isspace(static_cast<unsigned char>(xml[pos]))) ++pos;
    };
    auto word = [&] {
        const size_t start = pos;
        while (pos < xml.size() && (std::isalnum(static_cast<unsigned char>(xml[pos])) ||
                                    std::string_view("_-.:").find(xml[pos]) != std::string::npos)) {
            ++pos;
        }
        if (pos == start) throw std::runtime_error("XML: name expected at " + std::to_string(pos));
        return xml.substr(start, pos - start);
    };
    auto skipPast = [&](const std::string& end) {
        const size_t found = xml.find(end, pos);
        if (found == std::string::npos) throw std::runtime_error("XML: unterminated " + end);
        pos = found + end.size();
    };
    // Moves from tag to tag; any text content between tags is skipped.
    while ((pos = xml.find('<', pos)) != std::string::npos) {
        // Comments are skipped whole, so a '<' or '>' inside them is not read as markup.
        if (xml.compare(pos, 4, "<!--") == 0) {
            skipPast("-->");
        } else if (xml.compare(pos, 2, "<?") == 0 || xml.compare(pos, 2, "<!") == 0) {
            skipPast(">");
        } else if (xml.compare(pos, 2, "</") == 0) {
            pos += 2;
            const std::string name = word();
            // With only the root open there is nothing to close, so a stray end tag fails here
            // just as a mismatched one does.
            if (open.size() < 2 || open.back()->name != name) {
                throw std::runtime_error("XML: unexpected </" + name + ">");
            }
            open.pop_back();
            skipPast(">");
        } else {
            ++pos;
            Element element;
            element.name = word();
            // Reads name=value pairs until the '>' or the '/' of a self-closing tag.
            for (skipSpace(); pos < xml.size() && xml[pos] != '>' && xml[pos] != '/'; skipSpace()) {
                const std::string attribute = word();
                skipSpace();
                if (pos >= xml.size() || xml[pos] != '=')
                    throw std::runtime_error("XML: '=' expected");
                ++pos;
                skipSpace();
                const char quote = pos < xml.size() ? xml[pos] : '\0';
                if (quote != '"' && quote != '\'') throw std::runtime_error("XML: quote expected");
                // The value ends at the next quote of the same kind, so value="it's" keeps its
                // apostrophe.
                const size_t end = xml.find(quote, pos + 1);
                if (end == std::string::npos) throw std::runtime_error("XML: unterminated value");
                element.attributes[attribute] = decodeEntities(xml.substr(pos + 1, end - pos - 1));
                pos = end + 1;
            }
            // A self-closing element is added but never opened, so it takes no children and needs
            // no end tag.
            const bool empty = xml.compare(pos, 2, "/>") == 0;
            skipPast(">");
            open.back()->children.push_back(std::move(element));
            if (!empty) open.push_back(&open.back()->children.back());
        }
    }
    // Any start tag left without its end tag fails, and the message names the innermost one.
    if (open.size() != 1) throw std::runtime_error("XML: <" + open.back()->name + "> not closed");
    // Comments and declarations may surround it, but exactly one top-level element, named node,
    // must remain.
    if (root.children.size() != 1 || root.children[0].name != "node") {
        throw std::runtime_error("XML: one <node> expected at the top");
    }
    return root.children[0];
}

// A missing attribute gives the fallback. A present but empty attribute gives the empty string,
// not the fallback.
std::string attribute(const Element& element, const std::string& name,
                      const std::string& fallback = "") {
    const auto found = element.attributes.find(name);
    return found == element.attributes.end() ? fallback : found->second;
}

// Looks only at direct annotation children, so a DocString on a method does not document its
// arguments. An empty value counts as undocumented.
bool documented(const Element& element) {
    for (const Element& child : element.children) {
        if (child.name == "annotation" &&
            attribute(child, "name") == "org.freedesktop.DBus.DocString" &&
            !attribute(child, "value").empty()) {
            return true;
        }
    }
    return false;
}

// One line per interface, member, argument and property of the object's own interfaces
// (not org.freedesktop.DBus.*), annotations left out. `undocumented` collects the elements
// without a DocString annotation.
std::set<std::string> members(const Element& node,
                              std::vector<std::string>* undocumented = nullptr) {
    std::set<std::string> out;
    auto check = [&](const Element& element, const std::string& line) {
        if (undocumented && !documented(element)) undocumented->push_back(line);
    };
    for (const Element& iface : node.children) {
        if (iface.name != "interface") continue;
        const std::string name = attribute(iface, "name");
        // Standard interfaces that a live object reports, such as
        // org.freedesktop.DBus.Introspectable called by the fixture, are left out so that both
        // sides list only the object's own.
        if (name.starts_with("org.freedesktop.DBus.")) continue;
        out.insert("interface " + name);
        check(iface, "interface " + name);
        for (const Element& member : iface.children) {
            // Gives lines such as "<iface> method GetShelvesInfo". Because out is a set, a member
            // listed twice yields one line.
            const std::string prefix = name + " " + member.name + " " + attribute(member, "name");
            if (member.name == "method" || member.name == "signal") {
                out.insert(prefix);
                check(member, prefix);
                // Counts only arg children, so an annotation between two arguments doesn't shift
                // the numbers of the ones that follow.
                int position = 0;
                for (const Element& arg : member.children) {
                    if (arg.name != "arg") continue;
                    // Method arguments are "in" unless stated; signal arguments are "out".
                    const std::string line =
                        prefix + " arg " + std::to_string(position++) +
                        " name=" + attribute(arg, "name") + " type=" + attribute(arg, "type") +
                        " direction=" +
                        attribute(arg, "direction", member.name == "method" ? "in" : "out");
                    out.insert(line);
                    check(arg, line);
                }
            } else if (member.name == "property") {
                const std::string line = prefix + " type=" + attribute(member, "type") +
                                         " access=" + attribute(member, "access");
                out.insert(line);
                check(member, line);
            } else if (member.name != "annotation") {
                // Any other child element is still recorded, so an element present on only one
                // side makes the sets differ.
                out.insert(prefix + " (unexpected element)");
            }
        }
    }
    return out;
}

// Produces sorted lines, each indented by two spaces, for failure messages.
std::string joined(const std::set<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += "  " + line + "\n";
    return out;
}

// What is in `a` and not in `b`.
std::set<std::string> missingFrom(const std::set<std::string>& a, const std::set<std::string>& b) {
    std::set<std::string> out;
    for (const auto& line : a) {
        if (!b.contains(line)) out.insert(line);
    }
    return out;
}

class InterfaceXml : public ::testing::Test {
  protected:
    // Members are built in declaration order, so fileText and bus exist before this handle is
    // created, and the handle is destroyed before bus. Reordering the fields changes both.
    InterfaceXml() : handle(DBusHandle::create(busnames::serviceName, busnames::objectPath)) {}

    // Asks the object for its introspection XML on a new system bus connection. The call is
    // synchronous, so no event loop thread is started.
    std::string liveIntrospection() {
        auto connection = sdbus::createSystemBusConnection();
        auto proxy = sdbus::createProxy(
            std::move(connection), sdbus::ServiceName{busnames::serviceName},
            sdbus::ObjectPath{busnames::objectPath}, sdbus::dont_run_event_loop_thread);
        std::string xml;
        proxy->callMethod("Introspect")
            .onInterface("org.freedesktop.DBus.Introspectable")
            .storeResultsTo(xml);
        return xml;
    }

    const std::string fileText = readFileText(KORVAN_INTERFACE_XML);
    PrivateBus bus;
    std::unique_ptr<DBusHandle> handle;
};

// Compares in both directions, so a member only in the file and one only on the object each fail
// with their own list. The DocString check applies to the file only.
TEST_F(InterfaceXml, FileMatchesTheLiveObjectAndDocumentsEveryMember) {
    std::vector<std::string> undocumented;
    const std::set<std::string> file = members(parseXml(fileText), &undocumented);
    const std::set<std::string> live = members(parseXml(liveIntrospection()));

    // These anchor lines stop two empty parses from matching trivially. The first also ties the
    // file's argument type to DBus::shelvesSignature.
    EXPECT_TRUE(file.contains(std::string(busnames::managerInterface) +
                              " method GetShelvesInfo arg 0 name=shelves type=" +
                              std::string(DBus::shelvesSignature) + " direction=out"))
        << joined(file);
    EXPECT_TRUE(file.contains(std::string(busnames::freshnessInterface) +
                              " property SectionUpdates type=a{st} access=read"))
        << joined(file);
    EXPECT_EQ(missingFrom(live, file), std::set<std::string>{})
        << "on the live object, not in the file:\n"
        << joined(missingFrom(live, file));
    EXPECT_EQ(missingFrom(file, live), std::set<std::string>{})
        << "in the file, not on the live object:\n"
        << joined(missingFrom(file, live));
    EXPECT_EQ(undocumented, std::vector<std::string>{});
}

// The comparison sees each kind of drift: edited copies of the file no longer match.
TEST_F(InterfaceXml, ComparisonNoticesAnEditedFile) {
    const std::set<std::string> live = members(parseXml(liveIntrospection()));
    // Precondition: the unedited file matches the live object, otherwise a difference below would
    // prove nothing about the edit.
    ASSERT_EQ(members(parseXml(fileText)), live);
    // There is one edit per kind of drift: access, type, direction, argument name, an extra signal
    // argument, an extra property and a renamed interface. The property edit makes LastError
    // self-closing and opens Extra, which takes over LastError's children and end tag, so the text
    // stays well-formed.
    const std::vector<std::pair<std::string, std::string>> edits = {
        {"access=\"read\"", "access=\"readwrite\""},
        {"type=\"a{st}\"", "type=\"a{su}\""},
        {"direction=\"out\"", "direction=\"in\""},
        {"name=\"shelves\"", "name=\"shelf\""},
        {"<signal name=\"ShelvesInfoChanged\">",
         "<signal name=\"ShelvesInfoChanged\"><arg type=\"u\"/>"},
        {"<property name=\"LastError\" type=\"s\" access=\"read\">",
         "<property name=\"LastError\" type=\"s\" access=\"read\"/><property name=\"Extra\" "
         "type=\"s\" access=\"read\">"},
        {std::string(busnames::freshnessInterface) + "\"",
         std::string(busnames::freshnessInterface) + "Renamed\""},
    };
    for (const auto& [from, to] : edits) {
        SCOPED_TRACE(to);
        std::string edited = fileText;
        // Only the first occurrence is replaced. The ASSERT_NE makes a pattern that is no longer
        // in the file fail, instead of comparing an unchanged copy.
        const size_t at = edited.find(from);
        ASSERT_NE(at, std::string::npos);
        edited.replace(at, from.size(), to);
        EXPECT_NE(members(parseXml(edited)), live);
    }
}

}  // namespace
}  // namespace korvan::test
