#include "UiProbe.h"

#include "GUICompat.h"
#include "TextFit.h"

#include <CEGUI/CEGUI.h>
#include <json/writer.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <unistd.h>

namespace {

// The text as the screen shows it: a masked box (a password) gives its mask characters,
// never what was typed, since the file lies on disk for anyone to read.
CEGUI::String shownText(const CEGUI::Window& window)
{
    const auto* box = dynamic_cast<const CEGUI::Editbox*>(&window);
    if (box && box->isTextMasked()) {
        return CEGUI::String(box->getText().length(), box->getMaskCodePoint());
    }
    return window.getText();
}

// The tree keeps its top rows to itself; a member pointer taken in a derived class reads
// them without changing the tree.
struct TreeRows : CEGUI::Tree {
    static const std::vector<CEGUI::TreeItem*>& of(const CEGUI::Tree& tree)
    {
        return tree.*(&TreeRows::d_listItems);
    }
};

void addTreeRows(const std::vector<CEGUI::TreeItem*>& rows, Json::Value& out)
{
    for (CEGUI::TreeItem* row : rows) {
        out.append(row->getText().c_str());
        addTreeRows(row->getItemList(), out);
    }
}

// `overlaps`: for each window whose text or click another spoils, why (TextFit's rule).
void addVisible(const CEGUI::Window& window, Json::Value& out,
                const std::map<const CEGUI::Window*, std::string>& overlaps)
{
    if (!window.isVisible()) {
        return; // nor anything inside it
    }
    Json::Value entry(Json::objectValue);
    entry["name"] = window.getNamePath().c_str();
    entry["type"] = window.getType().c_str();
    entry["text"] = shownText(window).c_str();
    const CEGUI::Rectf rect = window.getUnclippedOuterRect().get();
    entry["left"] = static_cast<int>(rect.left());
    entry["top"] = static_cast<int>(rect.top());
    entry["right"] = static_cast<int>(rect.right());
    entry["bottom"] = static_cast<int>(rect.bottom());
    entry["disabled"] = window.isEffectiveDisabled();
    const std::string overrun = TextFit::overrun(window);
    if (!overrun.empty()) {
        entry["overrun"] = overrun;
    }
    const auto overlap = overlaps.find(&window);
    if (overlap != overlaps.end()) {
        entry["overlap"] = overlap->second;
    }
    // A row that draws columns of its own (a mail's, a battle report's) holds them as texts
    // apart from its caption.
    Json::Value columns(Json::arrayValue);
    for (const char* column : {"Text1", "Text2", "Text3"}) {
        if (window.isPropertyPresent(column)) {
            columns.append(window.getProperty(column).c_str());
        }
    }
    if (!columns.empty()) {
        entry["columns"] = columns;
    }
    // A list's lines are no windows of their own (the chat's lines among them).
    if (const auto* list = dynamic_cast<const CEGUI::Listbox*>(&window)) {
        Json::Value items(Json::arrayValue);
        for (std::size_t i = 0; i < list->getItemCount(); ++i) {
            items.append(list->getListboxItemFromIndex(i)->getText().c_str());
        }
        entry["items"] = items;
    }
    // A tree's rows are no windows either (the forge's recipes): every row, a branch before
    // its own rows, whether or not the branch is open.
    if (const auto* tree = dynamic_cast<const CEGUI::Tree*>(&window)) {
        Json::Value items(Json::arrayValue);
        addTreeRows(TreeRows::of(*tree), items);
        entry["items"] = items;
    }
    out.append(entry);
    for (std::size_t i = 0; i < window.getChildCount(); ++i) {
        addVisible(*window.getChildAtIdx(i), out, overlaps);
    }
}

} // namespace

UiProbe::UiProbe(std::string folderPath, std::chrono::milliseconds every)
    : folder(std::move(folderPath)), file(folder + "/" + FILE_NAME), interval(every)
{
}

std::unique_ptr<UiProbe> UiProbe::fromEnvironment()
{
    const char* folder = std::getenv("QOR_UI_PROBE");
    if (!folder || !*folder) {
        return nullptr;
    }
    return std::make_unique<UiProbe>(folder);
}

void UiProbe::onFrame(std::chrono::steady_clock::time_point now)
{
    if (now < next || !CEGUI::System::getSingletonPtr()) {
        return;
    }
    next = now + interval;
    write(Kest::GUICompat::activeSheet());
}

Json::Value UiProbe::describe(const CEGUI::Window* root)
{
    Json::Value windows(Json::arrayValue);
    if (root) {
        std::map<const CEGUI::Window*, std::string> overlaps;
        for (const TextFit::Overlap& o : TextFit::overlaps(*root)) {
            std::string& why = overlaps[o.window];
            why += (why.empty() ? "" : "; ") + o.why;
        }
        addVisible(*root, windows, overlaps);
    }
    return windows;
}

bool UiProbe::write(const CEGUI::Window* root) const
{
    Json::Value document(Json::objectValue);
    document["windows"] = describe(root);
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    // A name unique to this process, renamed over the file once whole.
    const std::string partial = file + "." + std::to_string(::getpid()) + ".part";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << Json::writeString(builder, document) << '\n';
        if (!out.flush()) {
            out.close();
            std::remove(partial.c_str());
            return false;
        }
    }
    if (std::rename(partial.c_str(), file.c_str()) != 0) {
        std::remove(partial.c_str());
        return false;
    }
    return true;
}
