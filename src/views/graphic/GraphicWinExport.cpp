// The graphic window's picture export: plot, title and channel legend.

#include <QFileDialog>
#include <QFontMetrics>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>

#include "components/OVN_Channels.h"
#include "components/OVN_Colors.h"
#include "components/OVN_Plot.h"
#include "core/DateTimeUtils.h"
#include "core/QTR_DebugConf.h"
#include "core/QTR_Messages.h"
#include "core/QTR_Settings.h"
#include "sessions/App_Sessions.h"
#include "views/graphic/GraphicWin.h"

namespace {

// A channel is shown when it is enabled and its bit in the visible mask is set. Channels count
// from 1 and bits from 0, so channel 3 tests bit 2; channel 0 must not be passed, since it would
// shift by -1.
bool Shown(const TOVN_Channels& grid, int channel) {
    return grid.GetEnabled(channel) && (grid.GetVisibleMask() >> (channel - 1) & 1U) != 0;
}

// ExportImage sizes the legend from this count and later draws the rows in its own loop. Both use
// Shown and the same cap at CChannelDataChannels; if one changes alone, rows run off the image or
// leave a gap.
int ShownCount(const TOVN_Channels& grid, int channelCount) {
    int count = 0;
    for (int c = 1; c <= std::min(channelCount, static_cast<int>(CChannelDataChannels)); ++c)
        if (Shown(grid, c)) ++count;
    return count;
}

// Gives "[A: Name]", or "[A]" for a session without a friendly name. The session is dereferenced
// at once, so it must not be null.
std::string SessionHeader(TSessionItem* session) {
    const std::string letter(1, SessionLetter(session->Index));
    const std::string name = session->GetFriendlyName();
    return name.empty() ? "[" + letter + "]" : "[" + letter + ": " + name + "]";
}

std::string LowerExtension(const std::string& fileName) {
    const std::size_t slash = fileName.find_last_of('/');
    const std::size_t dot = fileName.find_last_of('.');
    // A dot before the last slash belongs to a folder: "/out.d/plot" has no extension, while
    // "/out.d/plot.JPG" gives ".jpg".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = fileName.substr(dot);
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

} // namespace

// The format follows from the file name alone. A name with no extension or an unknown one is
// written as BMP, and the name itself is left as it is. Returns false when the writer fails.
bool WriteGraphicImage(const QImage& image, const std::string& fileName) {
    const std::string ext = LowerExtension(fileName);
    const char* format = ext == ".jpg" || ext == ".jpeg" ? "JPEG" : ext == ".png" ? "PNG" : "BMP";
    QImageWriter writer(QString::fromStdString(fileName), format);
    if (std::string(format) == "JPEG") writer.setQuality(95);
    return writer.write(image);
}

QImage TGraphicChild::ExportImage() {
    const int c1 = ShownCount(*LeftChannels, GraphInfo[1].GetChannelCount(VirtualChannels));
    const int c2 =
        GraphInfo[2].Session ? ShownCount(*RightChannels, GraphInfo[2].GetChannelCount(VirtualChannels)) : 0;
    QFont font = this->font();
    font.setPointSize(8);
    const int h = QFontMetrics(font).height() + 3;
    // The two legend columns stand side by side, so the longer one sets the height, plus one row
    // for the session header. With h = 15 and 4 and 2 shown channels this is (4 + 1) * 17 = 85
    // pixels.
    const int legend = (std::max(c1, c2) + 1) * (h + 2);
    const int width = Grafik->width();
    // Of the extra 25 pixels, 15 are the title strip above the plot and 10 remain free below the
    // legend.
    QImage image(width, Grafik->height() + legend + 25, QImage::Format_RGB32);
    image.fill(Qt::white);

    QPainter painter(&image);
    QFont title = font;
    title.setPointSize(10);
    painter.setFont(title);
    const QString caption = QString::fromStdString(GetAxisCaption(1));
    const int tw = QFontMetrics(title).horizontalAdvance(caption);
    painter.setPen(Qt::black);
    painter.drawText(QRect((width - tw) / 2, 0, tw + 1, 15), Qt::AlignLeft | Qt::AlignTop, caption);
    painter.setFont(font);
    // Only one painter may be active on an image at a time, so this one ends before DrawToImage
    // gets the image. The later begin() resets the painter's state, which is why the font is set
    // again.
    painter.end();
    Grafik->DrawToImage(&image, 15);
    painter.begin(&image);
    painter.setFont(font);

    const int top = 15 + Grafik->height();
    for (int b = 1; b <= 2; ++b) {
        TGraphInfo& info = GraphInfo[b];
        if (!info.Session) continue;
        TOVN_Channels& grid = b == 1 ? *LeftChannels : *RightChannels;
        // Both columns start at the same height, the first base at the left edge and the second at
        // the middle of the image.
        const int x = b == 1 ? 10 : width / 2;
        int y = top;
        painter.setPen(Qt::black);
        painter.drawText(QRect(x, y, width - x, h), Qt::AlignLeft | Qt::AlignVCenter,
                         QString::fromStdString(SessionHeader(info.Session)));
        y += h + 2;
        const int count =
            std::min(info.GetChannelCount(VirtualChannels), static_cast<int>(CChannelDataChannels));
        for (int c = 1; c <= count; ++c) {
            // Hidden channels are skipped without moving y, so the shown rows close up.
            if (!Shown(grid, c)) continue;
            grid.DrawChannelCell(c, QRect(x, y, h, h), painter);
            const QString name = QString::fromStdString(grid.GetChannelData().GetName(c));
            const QRect nameRect(x + h + 3, y, width - x - h - 3, h);
            if (b == 2) {
                // The second session's names stand on their channel colour.
                const TChannelCellStyle style = ChannelCellStyle(grid.GetChannelData(), c, true);
                // The fill is only as wide as the name and must come before drawText, or it would
                // cover the text.
                painter.fillRect(
                    QRect(nameRect.topLeft(), QSize(QFontMetrics(font).horizontalAdvance(name), h)),
                    ColorToQColor(style.Fill));
                painter.setPen(ColorToQColor(style.Text));
            } else {
                painter.setPen(Qt::black);
            }
            painter.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter, name);
            y += h + 2;
        }
    }
    return image;
}

std::string TGraphicChild::DefaultChooseImageFile(const std::string& folder, const std::string& name) {
    // Through the window's runner like every other modal dialog.
    QFileDialog dialog(this, QStringLiteral("Save Image"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters(
        {QStringLiteral("JPEG (*.jpg)"), QStringLiteral("Bitmap (*.bmp)"), QStringLiteral("PNG (*.png)")});
    if (!folder.empty()) dialog.setDirectory(QString::fromStdString(folder));
    dialog.selectFile(QString::fromStdString(name));
    // An empty string means that nothing was chosen; SaveImage then stops.
    if (RunDialog(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::string();
    return dialog.selectedFiles().first().toStdString();
}

// ImageNow and ChooseImageFile replace the clock and the file dialog when they are set; otherwise
// the system clock and DefaultChooseImageFile are used.
void TGraphicChild::SaveImage() {
    const TDateTime now =
        ImageNow ? ImageNow() : DateTimeFromSystemClock(std::chrono::system_clock::now(), true);
    // Default format settings keep the stamp independent of the user's own, and year first lets
    // names with the same prefix sort by time.
    const std::string proposed =
        ImageName + "_" + FormatDateTime("yymmdd_hhnnss", now, TFormatSettings{}) + ".jpg";
    const std::string folder = Settings ? Settings->GetLogRootFolder() : std::string();
    const std::string name =
        ChooseImageFile ? ChooseImageFile(folder, proposed) : DefaultChooseImageFile(folder, proposed);
    // The name is asked for first, so a cancelled dialog costs no rendering.
    if (name.empty()) return;
    if (!WriteGraphicImage(ExportImage(), name)) {
        ErrorLine(".SaveImage to " + name + " failed");
        ShowErrorBox("Saving image to \"" + name + "\" failed", "Save Messages");
    }
}
