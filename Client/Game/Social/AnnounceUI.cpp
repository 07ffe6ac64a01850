#include "AnnounceUI.h"

#include "GUICompat.h"
#include "GlyphPages.h"
#include "LayoutLoader.h"
#include "MessageFields.h"
#include "SocialText.h"
#include "TimerManager.h"
#include "WindowUtils.h"
#include "WordFilter.h"

#include <CEGUI/CEGUI.h>

#include <algorithm>

const char* const AnnounceUI::kRootName = "Game/Announce";
const char* const AnnounceUI::kTimerName = "Announce_Update";
const char* const AnnounceUI::kBackdropColour = "tl:D8101418 tr:D8101418 bl:D8101418 br:D8101418";

AnnounceUI::AnnounceUI()
{
    subscribeEvent("UI_Announce", &AnnounceUI::onAnnounce);
    if (CEGUI::System::getSingletonPtr()) {
        // On the main screen, above its dialogs; without one the banner stays out of sight.
        root = Kest::GUICompat::createWindow("DefaultWindow", kRootName, mainScreenRootWindow());
        root->setMousePassThroughEnabled(true);
        root->setAlwaysOnTop(true);
        // A dark backdrop under each notice: the red refusals were hard to read on grass or
        // road. Made first, so the labels draw over them.
        for (std::size_t i = 0; i < kLabels; ++i) {
            CEGUI::Window* backdrop = Kest::GUICompat::createWindow(
                "Skined/Panel", CEGUI::String(kRootName) + "/Backdrop" + std::to_string(i).c_str(), root);
            backdrop->setProperty("PanelColour", kBackdropColour);
            backdrop->setMousePassThroughEnabled(true);
            backdrop->hide();
            backdrops.push_back(backdrop);
        }
        for (std::size_t i = 0; i < kLabels; ++i) {
            CEGUI::Window* label = Kest::GUICompat::createWindow(
                "Skined/StaticText", CEGUI::String(kRootName) + "/Announce" + std::to_string(i).c_str(),
                root);
            label->setProperty("HorzFormatting", "WordWrapCentreAligned");
            label->setProperty("VertFormatting", "TopAligned");
            label->setProperty("BackgroundEnabled", "false");
            label->setProperty("FrameEnabled", "false");
            label->setArea(
                CEGUI::URect(CEGUI::UDim(0, 0), CEGUI::UDim(0, 0), CEGUI::UDim(1, 0), CEGUI::UDim(1, 0)));
            label->setMousePassThroughEnabled(true);
            label->setAlwaysOnTop(true);
            labels.push_back(label);
        }
        root->setPosition(CEGUI::UVector2(CEGUI::UDim(0.2f, 0), CEGUI::UDim(0.05f, 0)));
        root->setSize(CEGUI::USize(CEGUI::UDim(0.6f, 0), CEGUI::UDim(0.5f, 0)));
    }
    if (TimerManager* timers = TimerManager::getSingletonPtr()) {
        timers->addTimer(kTimerName, 1.0f, this, &AnnounceUI::onUpdateTimer);
        timers->startTimer(kTimerName);
    }
}

AnnounceUI::~AnnounceUI()
{
    // The labels stay with the main screen's windows: what waits for them must not reach
    // the banner that is gone.
    if (!labels.empty()) {
        GlyphPages::shared().cancelAll(*labels.front());
    }
    queue.clear();
    if (TimerManager* timers = TimerManager::getSingletonPtr()) {
        timers->stopTimer(kTimerName);
        timers->removeTimer(kTimerName);
    }
    labels.clear();
    backdrops.clear();
}

float AnnounceUI::durationOf(const std::string& text)
{
    std::string plain = text;
    for (;;) {
        const std::size_t open = plain.find('[');
        if (open == std::string::npos) {
            break;
        }
        const std::size_t close = plain.find(']', open);
        if (close == std::string::npos) {
            break;
        }
        plain.erase(open, close - open + 1);
    }
    long codePoints = 0;
    for (const char c : plain) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++codePoints;
        }
    }
    const long bytes = static_cast<long>(plain.size());
    const long wide = (bytes - codePoints) / 2;
    // Four-byte characters count one and a half wide ones here, which would leave fewer
    // narrow characters than none; those get no time of their own.
    const long narrow = std::max(codePoints - wide, 0L);
    const float seconds = static_cast<float>(narrow) / 12.0f + static_cast<float>(wide) / 3.0f;
    return std::max(seconds, kMinDuration);
}

int AnnounceUI::onAnnounce(const std::string& name, const DynamicProperty& args)
{
    if (!MessageFields::accept(name, args, {{"message", MessageFields::String}})) {
        return 0;
    }
    std::string text = args.get("message").getString();
    if (!SocialText::isValidUtf8(text)) {
        MessageFields::logDropped(name, args, "\"message\" is not UTF-8");
        return 0;
    }
    const std::size_t sent = text.size();
    text = capCharacters(text, kMaxChars);
    if (text.size() != sent) {
        trimCutMarkup(text);
    }
    // Markup that the GUI cannot draw (an unknown font or image) would fail every frame.
    if (!labels.empty() && labels.front()->getFont()) {
        try {
            CEGUI::BasicRenderedStringParser parser;
            parser.parse(utf8ToCEGUIString(text), labels.front()->getFont(), nullptr);
        } catch (const CEGUI::Exception& e) {
            MessageFields::logDropped(name, args, std::string("\"message\" cannot be drawn: ") + e.what());
            return 0;
        }
    }
    AnnounceEntry entry;
    entry.text = text;
    entry.duration = durationOf(text);
    if (labels.empty()) {
        add(entry);
        return 0;
    }
    // The server's text: the notice joins the banner once its glyph pages are drawn, a few a
    // frame (GlyphPages), in the order the notices came. The banner keeps its last kLabels
    // notices, so as many wait: a newer one takes the place of the one kLabels before it,
    // however many the server sends while pages are drawn.
    noticesSeen = (noticesSeen + 1) % kLabels;
    GlyphPages::shared().whenDrawn(*labels.front(), "notice " + std::to_string(noticesSeen),
                                   utf8ToCEGUIString(text), [this, entry] { add(entry); });
    return 0;
}

void AnnounceUI::add(const AnnounceEntry& entry)
{
    while (queue.size() >= kLabels) {
        queue.pop_front();
    }
    queue.push_back(entry);
    layoutDirty = true;
    refresh();
    if (TimerManager* timers = TimerManager::getSingletonPtr()) {
        timers->startTimer(kTimerName);
    }
}

void AnnounceUI::onUpdateTimer(float)
{
    if (queue.empty()) {
        if (TimerManager* timers = TimerManager::getSingletonPtr()) {
            timers->stopTimer(kTimerName);
        }
    } else {
        queue.front().elapsed += 1.0f;
    }
    refresh();
}

void AnnounceUI::refresh()
{
    if (!queue.empty() && queue.front().elapsed >= queue.front().duration) {
        queue.pop_front();
        layoutDirty = true;
    }
    if (layoutDirty) {
        layOut();
        layoutDirty = false;
    }
}

void AnnounceUI::layOut()
{
    if (!root) {
        return;
    }
    const CEGUI::Sizef area = root->getPixelSize();
    float y = 0.0f;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        CEGUI::Window* label = labels[i];
        const std::string text = i < queue.size() ? queue[i].text : std::string();
        label->setText(utf8ToCEGUIString(text));
        // The height the text takes when the GUI wraps it, centred, in the banner's width.
        float height = 0.0f;
        float textWidth = 0.0f;
        if (const CEGUI::Font* font = label->getFont()) {
            CEGUI::BasicRenderedStringParser parser;
            const CEGUI::RenderedString rendered = parser.parse(label->getTextVisual(), font, nullptr);
            CEGUI::RenderedStringWordWrapper<CEGUI::CentredRenderedString> wrapped(rendered);
            wrapped.format(label, area);
            height = wrapped.getVerticalExtent(label);
            textWidth = wrapped.getHorizontalExtent(label);
        }
        label->setPosition(CEGUI::UVector2(CEGUI::UDim(0, 0), CEGUI::UDim(0, y)));
        label->setHeight(CEGUI::UDim(0, height));
        if (i < backdrops.size()) {
            CEGUI::Window* backdrop = backdrops[i];
            const float width = std::min(textWidth + 2.0f * kBackdropMargin, area.d_width);
            backdrop->setArea(CEGUI::URect(CEGUI::UDim(0, (area.d_width - width) / 2.0f), CEGUI::UDim(0, y),
                                           CEGUI::UDim(0, (area.d_width + width) / 2.0f),
                                           CEGUI::UDim(0, y + height)));
            backdrop->setVisible(height > 0.0f && textWidth > 0.0f);
        }
        y += height;
    }
}
