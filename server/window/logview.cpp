/*
 * Shows an append-only log in a scroll area and lays out only lines near the view, caching one
 * wrapped QTextLayout per line index for the current width and font. Appends mark scrolling dirty
 * and are coalesced by a refresh timer. updateScrolling then works out the top that shows the end,
 * follows it while m_followEnd holds, trims the cache and hands the scroll bar to its own
 * throttle. The top is a Position whose column is a row within the line, and visibleLines turns it
 * into each shown line's y, which painting, hit testing, paging and key moves all build on.
 * Selection is an anchor and a cursor in shown-text columns, and the current line is kept apart
 * from it and announced to accessibility.
 */
#include "logview.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QWheelEvent>
#include <algorithm>
#include <climits>

#include "logaccessible.h"
#include "treedisplay.h"

namespace {

// The space between the frame and the text, as a plain text edit leaves it.
constexpr int Margin = 4;
// Layouts kept beyond those on screen before the cache is emptied.
constexpr std::size_t LayoutCacheLimit = 256;
// Rows scrolled per wheel notch of 120 angle-delta units.
constexpr int WheelRows = 3;
// Minimum gap between two scroll bar updates, enforced by scheduleScrollBar.
constexpr int ScrollBarIntervalMs = 100;
// Minimum gap between two refreshes; appends that arrive inside it are served by one timer-driven
// refresh.
constexpr int RefreshIntervalMs = 40;

}  // namespace

LogView::LogView(QWidget* parent) : QAbstractScrollArea(parent) {
    LogAccessible::install();
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    viewport()->setCursor(Qt::IBeamCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Lines wrap at textWidth, so nothing ever extends sideways.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setRange(0, 0);
    // User moves of the bar go to onScrollBar; syncScrollBar raises m_settingScrollBar so that its
    // own setValue is not taken for one.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &LogView::onScrollBar);
    // Repeating, not single-shot: dragScroll keeps scrolling every 50 ms while the pointer stays
    // outside the viewport.
    m_dragTimer.setInterval(50);
    connect(&m_dragTimer, &QTimer::timeout, this, &LogView::dragScroll);
    m_barTimer.setSingleShot(true);
    connect(&m_barTimer, &QTimer::timeout, this, &LogView::syncScrollBar);
    m_refreshTimer.setSingleShot(true);
    connect(&m_refreshTimer, &QTimer::timeout, this, &LogView::refresh);
}

LogView::~LogView() = default;

// One linesAppended call for the whole batch, so a large batch costs one refresh decision.
void LogView::appendLines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        m_lines.append(line);
    }
    linesAppended();
}

void LogView::appendLine(std::string_view line) {
    m_lines.append(line);
    linesAppended();
}

// While hidden only the dirty flag is set, and showEvent catches up. A pending timer already
// covers these lines. Example: 15 ms after the last refresh the timer is set for 25 ms. With no
// refresh yet, since counts as 40 and the refresh runs at once.
void LogView::linesAppended() {
    m_scrollingDirty = true;
    if (!isVisible() || m_refreshTimer.isActive()) {
        return;
    }
    const qint64 since = m_sinceRefresh.isValid() ? m_sinceRefresh.elapsed() : RefreshIntervalMs;
    if (since >= RefreshIntervalMs) {
        refresh();
    } else {
        m_refreshTimer.start(static_cast<int>(RefreshIntervalMs - since));
    }
}

void LogView::refresh() {
    // Stopped because refresh may also be called directly while the timer is pending.
    m_refreshTimer.stop();
    m_sinceRefresh.start();
    updateScrolling();
    // Lines below the view change nothing on screen but the scroll bar.
    if (m_followEnd) {
        viewport()->update();
    }
}

QString LogView::lineText(std::size_t line) const {
    // Converted on every call and not cached, so toPlainText converts every line of the log.
    return TreeDisplay::displayText(m_lines.line(line));
}

QString LogView::toPlainText() const {
    QStringList shown;
    shown.reserve(static_cast<qsizetype>(m_lines.count()));
    for (std::size_t i = 0; i < m_lines.count(); ++i) {
        shown.append(lineText(i));
    }
    return shown.join(QLatin1Char('\n'));
}

int LogView::textWidth() const {
    // At least 1, so a viewport narrower than both margins still gives a valid line width.
    return std::max(1, viewport()->width() - 2 * Margin);
}

void LogView::forgetLayouts() {
    m_layouts.clear();
    // Recorded so that laidOut can tell when the width has changed.
    m_layoutWidth = textWidth();
}

// Returns a reference into the unordered_map, which survives later insertions. It does not survive
// forgetLayouts or the trimming in updateScrolling, so callers use it before calling either.
const LogView::Laid& LogView::laidOut(std::size_t line) {
    if (m_layoutWidth != textWidth()) {
        forgetLayouts();
    }
    const auto found = m_layouts.find(line);
    if (found != m_layouts.end()) {
        return found->second;
    }
    Laid laid;
    laid.layout = std::make_unique<QTextLayout>(lineText(line), font());
    QTextOption option;
    // A word longer than the width is broken anywhere rather than overflowing.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    laid.layout->setTextOption(option);
    laid.layout->setCacheEnabled(true);
    laid.layout->beginLayout();
    qreal y = 0;
    for (QTextLine row = laid.layout->createLine(); row.isValid(); row = laid.layout->createLine()) {
        row.setLineWidth(m_layoutWidth);
        row.setPosition(QPointF(0, y));
        y += row.height();
    }
    laid.layout->endLayout();
    // At least 1 pixel, so every line adds to filled in topShowingEndOf and to y in visibleLines.
    laid.height = std::max(1, qCeil(y));
    return m_layouts.emplace(line, std::move(laid)).first->second;
}

int LogView::rowCount(std::size_t line) {
    return laidOut(line).layout->lineCount();
}

LogView::Position LogView::endTop() {
    // An empty log gives the start, {0, 0}.
    return m_lines.empty() ? Position{} : topShowingEndOf(m_lines.count() - 1);
}

LogView::Position LogView::topShowingEndOf(std::size_t last) {
    // From the line upwards until the lines fill the viewport; the top line may show only its
    // lower rows.
    const int height = viewport()->height();
    int filled = 0;
    std::size_t line = last + 1;
    while (line > 0) {
        --line;
        const Laid& laid = laidOut(line);
        // Equality also lands here, and then row 0 fits exactly (height minus 0 equals room).
        if (filled + laid.height >= height) {
            // The first row of this line that still fits entirely above the lines below.
            const int room = height - filled;
            const int rows = laid.layout->lineCount();
            for (int row = 0; row < rows; ++row) {
                if (laid.height - qFloor(laid.layout->lineAt(row).y()) <= room) {
                    return {line, row};
                }
            }
            // When no row fits whole, the view starts at the next line and leaves a gap. For the
            // last line itself, taller than the view, its last row goes at the top.
            return line < last ? Position{line + 1, 0} : Position{line, rows - 1};
        }
        filled += laid.height;
    }
    return {};
}

void LogView::updateScrolling() {
    if (!isVisible() || !m_scrollingDirty) {
        return;
    }
    m_scrollingDirty = false;
    m_end = endTop();
    // m_end < m_top happens when a resize or a wider layout has moved the end above the current
    // top.
    if (m_followEnd || m_end < m_top) {
        m_top = m_end;
    }
    // Reaching the end by any path resumes following.
    m_followEnd = m_top >= m_end;
    scheduleScrollBar();
    // Keep the layouts near the view only.
    if (m_layouts.size() > LayoutCacheLimit) {
        // Keeps lines from a quarter of the limit above the top to half below it. Example: top
        // 1000 keeps 936 to 1128. The guard stops unsigned underflow near the start.
        const std::size_t from = m_top.line > LayoutCacheLimit / 4 ? m_top.line - LayoutCacheLimit / 4 : 0;
        const std::size_t to = m_top.line + LayoutCacheLimit / 2;
        std::erase_if(m_layouts, [&](const auto& entry) { return entry.first < from || entry.first > to; });
    }
}

void LogView::scheduleScrollBar() {
    // The first call sets the bar at once. Later ones inside the interval leave one pending timer
    // for the rest of it, e.g. 70 ms when 30 ms have passed.
    if (!m_sinceBar.isValid() || m_sinceBar.elapsed() >= ScrollBarIntervalMs) {
        syncScrollBar();
    } else if (!m_barTimer.isActive()) {
        m_barTimer.start(static_cast<int>(ScrollBarIntervalMs - m_sinceBar.elapsed()));
    }
}

void LogView::syncScrollBar() {
    m_barTimer.stop();
    m_sinceBar.start();
    m_settingScrollBar = true;
    // The bar counts lines only: range 0 to the end's line, value the top's line.
    verticalScrollBar()->setRange(0, static_cast<int>(m_end.line));
    verticalScrollBar()->setPageStep(
        std::max(1, viewport()->height() / std::max(1, fontMetrics().lineSpacing())));
    verticalScrollBar()->setValue(static_cast<int>(m_top.line));
    m_settingScrollBar = false;
}

void LogView::setTop(Position top) {
    // Worked out afresh because lines may have been appended since the last updateScrolling. The
    // bar is then set at once, without the throttle.
    m_end = endTop();
    m_top = std::min(top, m_end);
    m_followEnd = m_top >= m_end;
    syncScrollBar();
    viewport()->update();
}

void LogView::scrollToEnd() {
    // The dirty flag forces updateScrolling past its early return. While hidden, only following is
    // set, and showEvent applies it.
    m_followEnd = true;
    m_scrollingDirty = true;
    updateScrolling();
    viewport()->update();
}

void LogView::onScrollBar(int value) {
    if (m_settingScrollBar) {
        return;
    }
    const Position end = endTop();
    // The bar's end is the log's end, even when the top line there shows only its lower rows.
    setTop(static_cast<std::size_t>(value) >= end.line ? end : Position{static_cast<std::size_t>(value), 0});
}

void LogView::scrollRows(int rows) {
    if (m_lines.empty()) {
        return;
    }
    Position top = m_top;
    for (; rows > 0; --rows) {
        if (top.column + 1 < rowCount(top.line)) {
            ++top.column;
        } else if (top.line + 1 < m_lines.count()) {
            top = {top.line + 1, 0};
        }
    }
    for (; rows < 0; ++rows) {
        if (top.column > 0) {
            --top.column;
        } else if (top.line > 0) {
            top = {top.line - 1, rowCount(top.line - 1) - 1};
        }
    }
    setTop(top);
}

std::vector<std::pair<std::size_t, int>> LogView::visibleLines() {
    std::vector<std::pair<std::size_t, int>> shown;
    if (m_lines.empty()) {
        return shown;
    }
    const Laid& first = laidOut(m_top.line);
    int y = m_top.column < first.layout->lineCount() ? -qFloor(first.layout->lineAt(m_top.column).y()) : 0;
    const int height = viewport()->height();
    for (std::size_t line = m_top.line; line < m_lines.count() && y < height; ++line) {
        shown.emplace_back(line, y);
        y += laidOut(line).height;
    }
    return shown;
}

void LogView::paintEvent(QPaintEvent*) {
    // Applies any pending scrolling first, so the top painted matches the lines appended.
    updateScrolling();
    QPainter painter(viewport());
    const Position from = std::min(m_anchor, m_cursor);
    const Position to = std::max(m_anchor, m_cursor);
    QTextCharFormat selected;
    selected.setBackground(palette().brush(QPalette::Highlight));
    selected.setForeground(palette().brush(QPalette::HighlightedText));
    painter.setPen(palette().color(QPalette::Text));
    for (const auto& [line, y] : visibleLines()) {
        const Laid& laid = laidOut(line);
        QList<QTextLayout::FormatRange> ranges;
        if (hasSelection() && from.line <= line && line <= to.line) {
            const int start = line == from.line ? from.column : 0;
            // Middle lines are highlighted to their text's end.
            const int end = line == to.line ? to.column : static_cast<int>(laid.layout->text().size());
            // Skips the empty range of a selection that ends at column 0 of this line.
            if (end > start) {
                ranges.append(QTextLayout::FormatRange{start, end - start, selected});
            }
        }
        laid.layout->draw(&painter, QPointF(Margin, y), ranges);
        if (line == m_current && hasFocus()) {
            // A thin frame round the line the keyboard reads; on a selected line, in the text's
            // colour, which stands out from the selection's.
            painter.save();
            painter.setPen(palette().color(isLineSelected(line) ? QPalette::Text : QPalette::Highlight));
            painter.setBrush(Qt::NoBrush);
            // A one-pixel pen draws one pixel past the right and bottom edges, so the rectangle is
            // shrunk by one to stay within the line's band.
            painter.drawRect(QRect(1, y, viewport()->width() - 2, laid.height).adjusted(0, 0, -1, -1));
            painter.restore();
        }
    }
}

void LogView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // The width may have changed; laidOut notices that by itself, and the end top must be worked
    // out again.
    m_scrollingDirty = true;
    updateScrolling();
}

void LogView::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    m_scrollingDirty = true;
    updateScrolling();
}

void LogView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // Forgotten here because the width is unchanged, so laidOut would keep layouts made in the
        // old font.
        forgetLayouts();
        m_scrollingDirty = true;
        updateScrolling();
    }
}

void LogView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
    // As item views do: the focus arrives on the current line.
    announceCurrent();
}

void LogView::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void LogView::scrollContentsBy(int, int) {
    // Scrolling is applied in onScrollBar from the bar's value; here the view only repaints.
    viewport()->update();
}

void LogView::wheelEvent(QWheelEvent* event) {
    // Example: -240 gives steps -2 and scrollRows(6). Deltas below one notch, as high-resolution
    // devices send, give 0 and are left to the parent.
    const int steps = event->angleDelta().y() / 120;
    if (steps == 0) {
        event->ignore();
        return;
    }
    scrollRows(-steps * WheelRows);
    event->accept();
}

void LogView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else if (!moveByKey(*event)) {
        // Keys not handled here go to the base class, which may scroll by them.
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

bool LogView::moveByKey(const QKeyEvent& event) {
    // The keypad flag is dropped so keypad arrows act as the others; Alt or Meta makes the key
    // fall through.
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    if ((modifiers & ~(Qt::ShiftModifier | Qt::ControlModifier)) != 0) {
        return false;
    }
    const bool shift = (modifiers & Qt::ShiftModifier) != 0;
    const bool control = (modifiers & Qt::ControlModifier) != 0;
    const int key = event.key();
    if (key != Qt::Key_Up && key != Qt::Key_Down && key != Qt::Key_PageUp && key != Qt::Key_PageDown &&
        key != Qt::Key_Home && key != Qt::Key_End) {
        return false;
    }
    if (m_lines.empty()) {
        // Moving keys are still consumed on an empty log.
        return true;
    }
    if (control && !shift && (key == Qt::Key_Up || key == Qt::Key_Down)) {
        scrollRows(key == Qt::Key_Up ? -1 : 1);
        return true;
    }
    const std::size_t last = m_lines.count() - 1;
    const bool first = !m_current.has_value();
    // With no current line yet, Up and Down keep to = from, so the first press only picks the
    // line.
    const std::size_t from = first ? startingLine() : *m_current;
    std::size_t to = from;
    switch (key) {
        case Qt::Key_Up:
            if (!first && !shift && m_top.line == from && m_top.column > 0) {
                // The current line's first rows are above the view: show them before moving on.
                scrollRows(-1);
                return true;
            }
            to = first || from == 0 ? from : from - 1;
            break;
        case Qt::Key_Down:
            // Down on a current line at the top that runs past the bottom reveals its remaining
            // rows before moving on.
            if (!first && m_top.line == from && !shift) {
                const int y = visibleLines().front().second;
                if (y + laidOut(from).height > viewport()->height()) {
                    // The current line is taller than the view: its lower rows first.
                    scrollRows(1);
                    return true;
                }
            }
            to = first ? from : std::min(from + 1, last);
            break;
        case Qt::Key_PageUp:
            // Subtracts at most from, so that the unsigned line cannot wrap. Example: from 3 with
            // a page of 10 gives 0.
            to = from - std::min(from, pageLines());
            break;
        case Qt::Key_PageDown:
            to = std::min(last, from + pageLines());
            break;
        case Qt::Key_Home:
            to = 0;
            break;
        default:
            to = last;
            break;
    }
    if (shift) {
        // An existing selection keeps its anchor line, so repeated Shift presses extend it.
        selectLines(hasSelection() ? m_anchor.line : from, to);
    } else if (hasSelection()) {
        clearSelection();
    }
    setCurrentLine(to);
    // Reading back stops the view following the end; reaching the last line resumes it.
    if (to < from && to < last) {
        m_followEnd = false;
    }
    return true;
}

std::size_t LogView::startingLine() {
    if (m_followEnd) {
        return m_lines.count() - 1;
    }
    // A top at {0, 0} means the view shows the start.
    if (m_top == Position{}) {
        return 0;
    }
    std::size_t line = m_top.line;
    const int height = viewport()->height();
    // Picks the last line wholly on screen. If none is whole, the top line is used.
    for (const auto& [shown, y] : visibleLines()) {
        if (y >= 0 && y + laidOut(shown).height <= height) {
            line = shown;
        }
    }
    return line;
}

std::size_t LogView::pageLines() {
    std::size_t whole = 0;
    const int height = viewport()->height();
    for (const auto& [line, y] : visibleLines()) {
        if (y >= 0 && y + laidOut(line).height <= height) {
            ++whole;
        }
    }
    // Example: 12 whole lines give 11. Zero or one whole line still gives 1, so the page keys
    // always move.
    return std::max<std::size_t>(1, whole > 0 ? whole - 1 : 0);
}

void LogView::ensureVisible(std::size_t line) {
    // A line above the top, or one whose first rows are hidden, goes to the top.
    if (line < m_top.line || (line == m_top.line && m_top.column > 0)) {
        setTop({line, 0});
        return;
    }
    const int height = viewport()->height();
    for (const auto& [shown, y] : visibleLines()) {
        // A line starting at y 0 counts as shown even when taller than the view.
        if (shown == line && (y == 0 || y + laidOut(line).height <= height)) {
            return;
        }
    }
    // Otherwise a line taller than the view shows its first row at the top, and any other is
    // aligned to the bottom.
    setTop(laidOut(line).height >= height ? Position{line, 0} : topShowingEndOf(line));
}

void LogView::selectLines(std::size_t anchor, std::size_t line) {
    const auto end = [this](std::size_t of) { return static_cast<int>(lineText(of).size()); };
    if (line >= anchor) {
        setSelection({anchor, 0}, {line, end(line)});
    } else {
        setSelection({anchor, end(anchor)}, {line, 0});
    }
}

void LogView::setCurrentLine(std::size_t line) {
    if (m_lines.empty()) {
        return;
    }
    line = std::min(line, m_lines.count() - 1);
    setCurrent(line);
    // Reaching the last line scrolls to the end and resumes following.
    if (line + 1 == m_lines.count()) {
        scrollToEnd();
    } else {
        ensureVisible(line);
    }
}

void LogView::setCurrent(std::size_t line) {
    // Also used by the mouse, which changes the line without scrolling.
    if (m_lines.empty() || m_current == line) {
        return;
    }
    m_current = line;
    viewport()->update();
    announceCurrent();
}

void LogView::announceCurrent() {
    if (!m_current || !hasFocus() || !QAccessible::isActive()) {
        return;
    }
    QAccessibleEvent event(this, QAccessible::Focus);
    // The child index is an int, so line numbers beyond INT_MAX are capped.
    event.setChild(static_cast<int>(std::min<std::size_t>(*m_current, INT_MAX)));
    QAccessible::updateAccessibility(&event);
}

QRect LogView::lineRect(std::size_t line) {
    for (const auto& [shown, y] : visibleLines()) {
        if (shown == line) {
            // Cut to the viewport, so a top line partly above it reports only its visible part.
            return QRect(0, y, viewport()->width(), laidOut(line).height).intersected(viewport()->rect());
        }
    }
    return {};
}

std::optional<std::size_t> LogView::lineAt(const QPoint& point) {
    for (const auto& [line, y] : visibleLines()) {
        if (point.y() >= y && point.y() < y + laidOut(line).height && point.x() >= 0 &&
            point.x() < viewport()->width()) {
            return line;
        }
    }
    return std::nullopt;
}

// Returns {0, 0} with no lines shown. A point above the first line gives the start of the top
// line, and a point below every line gives the end of the last line shown.
LogView::Position LogView::positionAt(const QPoint& point) {
    const std::vector<std::pair<std::size_t, int>> shown = visibleLines();
    if (shown.empty()) {
        return {};
    }
    if (point.y() < shown.front().second) {
        return {shown.front().first, 0};
    }
    for (const auto& [line, y] : shown) {
        const Laid& laid = laidOut(line);
        if (point.y() < y + laid.height) {
            for (int row = 0; row < laid.layout->lineCount(); ++row) {
                const QTextLine text = laid.layout->lineAt(row);
                // Within a line the last row also takes any point below its text, down to the
                // line's rounded-up height. x is measured from the text, past the margin.
                if (point.y() < y + qCeil(text.y() + text.height()) || row + 1 == laid.layout->lineCount()) {
                    return {line, text.xToCursor(point.x() - Margin)};
                }
            }
        }
    }
    const std::size_t last = shown.back().first;
    return {last, static_cast<int>(laidOut(last).layout->text().size())};
}

void LogView::setSelection(Position anchor, Position cursor) {
    // Not clamped: columns are taken as given and used against the shown text.
    m_anchor = anchor;
    m_cursor = cursor;
    viewport()->update();
}

void LogView::selectAll() {
    if (m_lines.empty()) {
        return;
    }
    const std::size_t last = m_lines.count() - 1;
    // From {0, 0} to the end of the last line.
    setSelection({}, {last, static_cast<int>(lineText(last).size())});
}

bool LogView::isLineSelected(std::size_t line) const {
    if (!hasSelection()) {
        return false;
    }
    const Position from = std::min(m_anchor, m_cursor);
    const Position to = std::max(m_anchor, m_cursor);
    if (line < from.line || line > to.line) {
        return false;
    }
    // A selection that ends at the start of a line leaves that line out.
    return !(line == to.line && to.column == 0 && to.line > from.line);
}

void LogView::clearSelection() {
    setSelection({}, {});
}

QString LogView::selectedText() const {
    if (!hasSelection()) {
        return {};
    }
    const Position from = std::min(m_anchor, m_cursor);
    const Position to = std::max(m_anchor, m_cursor);
    QStringList parts;
    for (std::size_t line = from.line; line <= to.line && line < m_lines.count(); ++line) {
        const QString text = lineText(line);
        const int start = line == from.line ? from.column : 0;
        const int end = line == to.line ? to.column : static_cast<int>(text.size());
        parts.append(text.mid(start, std::max(0, end - start)));
    }
    return parts.join(QLatin1Char('\n'));
}

void LogView::copy() const {
    if (hasSelection()) {
        QGuiApplication::clipboard()->setText(selectedText());
    }
}

void LogView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const Position at = positionAt(event->position().toPoint());
    // Shift extends the existing selection from its anchor; otherwise the press collapses it to a
    // point.
    if (event->modifiers() & Qt::ShiftModifier) {
        setSelection(m_anchor, at);
    } else {
        setSelection(at, at);
    }
    setCurrent(at.line);
    m_dragging = true;
    m_dragPoint = event->position().toPoint();
}

void LogView::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragging) {
        return;
    }
    m_dragPoint = event->position().toPoint();
    setSelection(m_anchor, positionAt(m_dragPoint));
    setCurrent(m_cursor.line);
    // The drag timer runs only while the pointer is above or below the viewport, and moving back
    // inside stops it.
    const bool outside = m_dragPoint.y() < 0 || m_dragPoint.y() >= viewport()->height();
    if (outside && !m_dragTimer.isActive()) {
        m_dragTimer.start();
    } else if (!outside) {
        m_dragTimer.stop();
    }
}

void LogView::dragScroll() {
    // With the pointer outside, positionAt gives the top line's start or the last shown line's
    // end, so the selection grows with each row scrolled.
    scrollRows(m_dragPoint.y() < 0 ? -1 : 1);
    setSelection(m_anchor, positionAt(m_dragPoint));
    setCurrent(m_cursor.line);
}

void LogView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_dragging) {
        m_dragging = false;
        m_dragTimer.stop();
        // As other views on X11: what is selected is offered to a middle click elsewhere.
        if (hasSelection() && QGuiApplication::clipboard()->supportsSelection()) {
            QGuiApplication::clipboard()->setText(selectedText(), QClipboard::Selection);
        }
    }
}

void LogView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // The word under the pointer.
    const Position at = positionAt(event->position().toPoint());
    const QString text = lineText(at.line);
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
    words.setPosition(at.column);
    // A column at a word's start keeps that column. Otherwise the previous boundary is used, and
    // the -1 returned when there is none becomes 0.
    const bool atStart = words.isAtBoundary() && (words.boundaryReasons() & QTextBoundaryFinder::StartOfItem);
    const auto start =
        static_cast<int>(atStart ? at.column : std::max<qsizetype>(0, words.toPreviousBoundary()));
    words.setPosition(at.column);
    const qsizetype next = words.toNextBoundary();
    // With no next boundary the word runs to the text's end.
    const auto end = static_cast<int>(next < 0 ? text.size() : next);
    setSelection({at.line, start}, {at.line, end});
    setCurrent(at.line);
}

void LogView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* copyAction = menu.addAction(tr("&Copy"), this, &LogView::copy);
    // The shortcuts label the actions with the keys that keyPressEvent handles.
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(hasSelection());
    QAction* all = menu.addAction(tr("Select All"), this, &LogView::selectAll);
    all->setShortcut(QKeySequence::SelectAll);
    all->setEnabled(!m_lines.empty());
    menu.exec(event->globalPos());
}
