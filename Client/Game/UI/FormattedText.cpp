/*
 * Turns label, select and input elements in a text into child windows, and returns the text with
 * markup that embeds those windows in their place. Children of an earlier build are destroyed
 * first, then labels, selects and inputs are replaced in that order, and image references are
 * rewritten last. A label's content goes through the same steps with the label as parent, so
 * elements may nest up to a depth limit. The caller has to set the returned string on the window,
 * since only the children are touched here.
 */
#include "FormattedText.h"

#include "GUICompat.h"
#include "TextHelpers.h"
#include "URI2Imageset.h"
#include "WindowUtils.h"

#include <CEGUI/CEGUI.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

CEGUI::String fromUtf8(const std::string& text)
{
    return CEGUI::String(reinterpret_cast<const CEGUI::utf8*>(text.c_str()), text.size());
}

// A whole field read as a decimal number; false for anything else ("", "12px", "nan").
bool readNumber(const std::string& field, float& out)
{
    // On failure out is left as it was, so callers keep the default they put there.
    if (field.empty()) {
        return false;
    }
    // strtod sets errno only on a range error and never clears it, so an old value would reject a
    // good number. "1e999" fails this way.
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(field.c_str(), &end);
    if (errno != 0 || end != field.c_str() + field.size() || !std::isfinite(value)) {
        return false;
    }
    out = static_cast<float>(value);
    return true;
}

// Leading digits as a C integer conversion reads them; 0 when there are none.
float leadingInteger(const std::string& field)
{
    // "120px" gives 120, "-5" gives 0, and anything above 100000 is held to that.
    const long value = std::strtol(field.c_str(), nullptr, 10);
    return static_cast<float>(value < 0 ? 0 : std::min(value, 100000L));
}

// Counts matches that start between from and last, both included.
std::size_t countFrom(const std::string& text, const std::string& what, std::size_t from, std::size_t last)
{
    std::size_t count = 0;
    for (std::size_t p = text.find(what, from); p != std::string::npos && p <= last;
         p = text.find(what, p + 1)) {
        ++count;
    }
    return count;
}

void appendToLast(std::vector<std::string>& fields, const std::string& piece)
{
    // Content that begins with a nested element has no field yet for it to join.
    if (fields.empty()) {
        fields.push_back(piece);
    } else {
        fields.back() += piece;
    }
}

CEGUI::Sizef firstLineSize(const CEGUI::Window* window)
{
    const CEGUI::RenderedString& rendered = window->getRenderedString();
    return rendered.getLineCount() > 0 ? rendered.getPixelSize(window, 0) : CEGUI::Sizef(0, 0);
}

std::string markupFor(const CEGUI::Window* window)
{
    return "[window='" + std::string(window->getName().c_str()) + "']";
}

// Declared ahead because makeLabels and build call each other.
std::string build(CEGUI::Window* window, const std::string& source, const CopyableEventSubscriber* subscriber,
                  int depth);

// Replaces each element of the tag by the markup of the window `make` builds from its
// fields, named namePrefix + a count from 1, and shows that window; an element with fewer
// fields than the kind needs is dropped.
template <typename Make>
void replaceElements(std::string& text, const std::string& tag, std::size_t minFields,
                     const std::string& namePrefix, Make make)
{
    unsigned n = 0;
    std::size_t start = 0;
    std::size_t length = 0;
    std::vector<std::string> fields;
    // Each search starts again at the beginning, and the loop ends because every pass takes one
    // element out of the text.
    while (findTaggedElement(text, tag, start, length, fields)) {
        if (fields.size() < minFields) {
            text.replace(start, length, "");
            continue;
        }
        // The number rises only for elements that are built, so dropped ones leave no gap in the
        // names.
        CEGUI::Window* made = make(fields, fromUtf8(namePrefix + std::to_string(++n)));
        made->setVisible(true);
        text.replace(start, length, markupFor(made));
    }
}

void makeLabels(CEGUI::Window* window, const std::string& prefix, std::string& result,
                const CopyableEventSubscriber* subscriber, int depth)
{
    const auto makeLabel = [&](std::vector<std::string>& fields, const CEGUI::String& name) {
        // The fields are width, height, text and tooltip. The text may hold separators of its own,
        // for instance from a select inside it, so the middle pieces are joined again:
        // 10|20|a|b|tip becomes text "a|b" and tooltip "tip".
        if (fields.size() > 4) {
            for (std::size_t i = 3; i + 1 < fields.size(); ++i) {
                fields[2] += "|" + fields[i];
            }
            fields[3] = fields.back();
            fields.resize(4);
        }
        CEGUI::Window* label = Kest::GUICompat::createWindow("Skined/TinyLabel", name, window);
        label->setProperty("HorzFormatting", "WordWrapLeftAligned");
        // Built with the label as parent, so nested windows become its children, named under its
        // own path.
        label->setText(fromUtf8(build(label, fields[2], subscriber, depth + 1)));
        label->setDestroyedByParent(true);

        float width = 0;
        float height = 0;
        // The height is read only after a valid width; otherwise both stay 0 and the label is
        // sized to its text.
        if (readNumber(fields[0], width)) {
            readNumber(fields[1], height);
        }
        width = std::max(width, 0.0f);
        height = std::max(height, 0.0f);
        if (width == 0 || height == 0) {
            const CEGUI::Sizef line = firstLineSize(label);
            if (height == 0) {
                // Wrapped at the given width, or at the text's own width when none is given.
                float wrapWidth = width > 0 ? width : label->getPixelSize().d_width;
                // Without a usable width so far, the widest line is taken, so that nothing wraps.
                if (wrapWidth <= 0) {
                    const CEGUI::RenderedString& rendered = label->getRenderedString();
                    for (size_t i = 0; i < rendered.getLineCount(); ++i) {
                        wrapWidth = std::max(wrapWidth, rendered.getPixelSize(label, i).d_width);
                    }
                }
                CEGUI::RenderedStringWordWrapper<CEGUI::LeftAlignedRenderedString> wrapper(
                    label->getRenderedString());
                // The height is practically unlimited, so only the width breaks lines. Three lines
                // of 18 pixels give a height of 54.
                wrapper.format(label, CEGUI::Sizef(wrapWidth, 99999.0f));
                height = static_cast<float>(wrapper.getFormattedLineCount()) * line.d_height;
            }
            if (width == 0) {
                width = line.d_width;
            }
        }
        const CEGUI::USize size(CEGUI::UDim(0, width), CEGUI::UDim(0, height));
        // The maximum goes first, because a window's size is clamped to it.
        label->setMaxSize(size);
        label->setSize(size);
        // A single space stands for no tooltip; it lets the text before it contain separators.
        if (fields.size() > 3 && fields[3] != " ") {
            label->setTooltipText(fromUtf8(fields[3]));
        }
        return label;
    };
    replaceElements(result, "label", 3, prefix + "Label/", makeLabel);
}

// The fields are text, command, look, width and height; only the first two are required.
void makeSelects(CEGUI::Window* window, const std::string& prefix, std::string& result,
                 const CopyableEventSubscriber* subscriber)
{
    const auto makeSelect = [&](std::vector<std::string>& fields, const CEGUI::String& name) {
        CEGUI::String type = "Skined/HyperLink";
        if (fields.size() >= 3) {
            const CEGUI::String look = "Skined/" + fromUtf8(fields[2]);
            // A look the scheme does not know keeps the plain link.
            if (CEGUI::WindowFactoryManager::getSingleton().isFactoryPresent(look)) {
                type = look;
            }
        }
        CEGUI::Window* select = Kest::GUICompat::createWindow(type, name, window);
        select->setText(fromUtf8(fields[0]));
        // Kept on the window, where a click handler can read which command was chosen.
        select->setUserString("SelectCommand", fromUtf8(fields[1]));
        float width = 0;
        float height = 0;
        // Both sizes must be numbers. If only the width is, it is measured anew together with the
        // height.
        if (!(fields.size() >= 5 && readNumber(fields[3], width) && readNumber(fields[4], height))) {
            // Sized to its text, also when the server's sizes are not numbers.
            const CEGUI::Sizef line = firstLineSize(select);
            width = line.d_width;
            height = static_cast<float>(select->getRenderedString().getLineCount()) * line.d_height;
        }
        select->setSize(
            CEGUI::USize(CEGUI::UDim(0, std::max(width, 0.0f)), CEGUI::UDim(0, std::max(height, 0.0f))));
        if (subscriber) {
            select->subscribeEvent(CEGUI::PushButton::EventClicked, subscriber->getFunctor().makeSlot());
        }
        return select;
    };
    replaceElements(result, "select", 2, prefix + "Select/", makeSelect);
}

void makeInputs(CEGUI::Window* window, const std::string& prefix, std::string& result)
{
    const auto makeInput = [&](std::vector<std::string>& fields, const CEGUI::String& name) {
        // The added empty field stands in for a missing text, so fields[1] exists even when only
        // the command was sent. With command and text given it lands in fields[2], hence the empty
        // check below.
        fields.emplace_back();
        CEGUI::Window* input = Kest::GUICompat::createWindow("Skined/Editbox", name, window);
        input->setText(fromUtf8(fields[1]));
        input->setUserString("InputCommand", fromUtf8(fields[0]));
        // The parent's full width less 30 pixels: 370 in a parent 400 wide.
        CEGUI::UDim width(1, -30);
        if (fields.size() >= 3 && !fields[2].empty()) {
            width = CEGUI::UDim(0, leadingInteger(fields[2]));
        }
        input->setSize(CEGUI::USize(width, CEGUI::UDim(0, 28)));
        return input;
    };
    replaceElements(result, "input", 1, prefix + "Input/", makeInput);
}

std::string build(CEGUI::Window* window, const std::string& source, const CopyableEventSubscriber* subscriber,
                  int depth)
{
    const std::string prefix = std::string(Kest::GUICompat::fullName(window).c_str()) + "/KestFormated/";
    // Must come before anything is created, as the new children take the same names again.
    destroyChildrenMatching(window, prefix + "*");
    if (depth > kMaxFormattedNesting) {
        // Past the limit the elements stay in the text as they are, which ends the recursion.
        return source;
    }
    std::string result = source;
    // Labels go first so that selects and inputs inside one are built as its children, not as
    // children of this window.
    makeLabels(window, prefix, result, subscriber, depth);
    makeSelects(window, prefix, result, subscriber);
    makeInputs(window, prefix, result);
    if (Kest::URI2Imageset* images = Kest::URI2Imageset::getSingletonPtr()) {
        result = images->escapeText(result);
    }
    return result;
}

} // namespace

// Finds the first element of the tag, matched with its own closing tag across nested ones. Start
// and length cover both tags. An element without enough closing tags gives false, which also ends
// the loop in replaceElements.
bool findTaggedElement(const std::string& text, const std::string& tag, std::size_t& start,
                       std::size_t& length, std::vector<std::string>& fields)
{
    const std::string open = "<" + tag + ">";
    const std::string close = "</" + tag + ">";
    const std::size_t s = text.find(open);
    if (s == std::string::npos) {
        return false;
    }
    const std::size_t c = s + open.size();
    std::size_t e = text.find(close, c);
    if (e == std::string::npos) {
        return false;
    }
    std::size_t previous = 0;
    for (;;) {
        // Counts the openings up to the current end and moves the end to the closing with that
        // number, until the count stays the same. With one element nested in another the first
        // pass counts 2 and moves to the second closing; the next counts 2 again and stops.
        const std::size_t k = countFrom(text, open, s, e);
        if (k == previous) {
            break;
        }
        std::size_t p = text.find(close, c);
        for (std::size_t i = 1; i < k && p != std::string::npos; ++i) {
            p = text.find(close, p + 1);
        }
        if (p == std::string::npos) {
            return false;
        }
        e = p;
        previous = k;
    }

    fields.clear();
    const std::size_t nestedOpen = text.find(open, c);
    const bool nested = nestedOpen != std::string::npos && nestedOpen < e;
    // Only the parts before and after the nested elements are split; what lies between goes in
    // whole, so its separators do not cut the outer fields.
    const std::string head = text.substr(c, (nested ? nestedOpen : e) - c);
    fields = splitString(head, "|");
    if (nested) {
        std::size_t lastClose = text.rfind(close, e - 1);
        if (lastClose == std::string::npos || lastClose < nestedOpen) {
            lastClose = e;
        }
        const std::string middle = text.substr(nestedOpen, lastClose - nestedOpen);
        const std::string tail = text.substr(lastClose, e - lastClose);
        if (!middle.empty()) {
            // After "0|0|" the nested element starts the third field; after "0|0|See " it joins
            // "See ".
            if (!head.empty() && head.back() == '|') {
                fields.push_back(middle);
            } else {
                appendToLast(fields, middle);
            }
        }
        const std::vector<std::string> pieces = splitString(tail, "|");
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (i == 0) {
                // The first piece begins with the closing tag of the last nested element, so it
                // must continue that same field.
                appendToLast(fields, pieces[i]);
            } else {
                fields.push_back(pieces[i]);
            }
        }
    }
    start = s;
    length = e + close.size() - s;
    return true;
}

// Starts at depth 0. Calling it again for the same window destroys the children of the earlier
// call, so markup returned before then no longer has its windows.
std::string buildFormattedText(CEGUI::Window* window, const std::string& text,
                               const CopyableEventSubscriber* subscriber)
{
    return build(window, text, subscriber, 0);
}
