#pragma once

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QTimer>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "loglines.h"

class QMenu;
class QTextLayout;

// The server log as a view of its own: every line is kept, as bytes in LogLines, and only the
// lines on screen are ever turned into text and laid out, so a line costs the same however long
// the log is and whether or not anybody looks. Lines are plain text (their bytes shown as the
// tree's texts are, control characters as visible escapes) and wrap at the view's width.
//
// Scrolling goes by lines (the scroll bar counts lines, not pixels) and, within a line taller
// than the view, by rows. While the end is in view, appended lines keep it in view. Text can be
// selected with the mouse or Select All, and copied with the keyboard or the context menu.
//
// The keyboard reads the log by lines: Up and Down move the current line (the first press picks
// the line to start from: the end while the view follows it, the first line while the view shows
// the start, else the last whole line on screen), Page Up and Page Down move it by a page, Home
// and End (with or without Ctrl) to the first and last line, and the view scrolls to keep it in
// view. With Shift the keys select whole lines from the selection's anchor. Ctrl+Up and
// Ctrl+Down scroll by a row and leave the current line where it is. Assistive technology sees
// the log as a list of its lines, the current line focused (LogAccessible).
class LogView : public QAbstractScrollArea {
    Q_OBJECT

public:
    // A place in the log: a line, and a position in the line's text as shown.
    struct Position {
        std::size_t line = 0;
        int column = 0;
        auto operator<=>(const Position&) const = default;
    };

    explicit LogView(QWidget* parent = nullptr);
    ~LogView() override;

    // Appends lines at the end.
    void appendLines(const std::vector<std::string>& lines);
    void appendLine(std::string_view line);

    std::size_t lineCount() const { return m_lines.count(); }
    const LogLines& lines() const { return m_lines; }
    // A line as it is shown.
    QString lineText(std::size_t line) const;
    // Every line as shown, one after the other, each but the last followed by a line feed.
    QString toPlainText() const;

    // The rows a line takes at the view's present width.
    int rowCount(std::size_t line);
    // The line (and row in it) at the top of the view.
    Position top() const { return m_top; }
    // True while the last line's last row is in view, so that appended lines stay in view.
    bool followsEnd() const { return m_followEnd; }
    void scrollToEnd();

    // The selection runs from anchor to cursor (either way round); equal ends select nothing.
    void setSelection(Position anchor, Position cursor);
    void selectAll();
    void clearSelection();
    bool hasSelection() const { return m_anchor != m_cursor; }
    // The selected text, lines joined by line feeds.
    QString selectedText() const;
    // Puts the selected text on the clipboard.
    void copy() const;
    // True when some of the line's text (or the line break after it) is selected.
    bool isLineSelected(std::size_t line) const;

    // The line the keyboard reads from, once a key or the mouse has chosen one.
    std::optional<std::size_t> currentLine() const { return m_current; }
    // Makes a line the current one and scrolls it into view, as the keys do.
    void setCurrentLine(std::size_t line);
    // Where a line is in the viewport, cut to it; empty while the line is not on screen.
    QRect lineRect(std::size_t line);
    // The line at a point of the viewport, if there is one.
    std::optional<std::size_t> lineAt(const QPoint& point);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    struct Laid {
        std::unique_ptr<QTextLayout> layout;
        int height = 0;
    };

    void linesAppended();
    // Brings the top and the scroll bar up to date with the lines appended and repaints: at most
    // 25 times a second while lines pour in, which is as fast as anyone reads a scrolling log.
    void refresh();
    // The line's layout at the present width, made once and kept while the line is near the view.
    const Laid& laidOut(std::size_t line);
    int textWidth() const;
    // Forgets every layout (the width or the font changed).
    void forgetLayouts();
    // The top position that shows the last row of the last line at the bottom.
    Position endTop();
    // The top position that shows the last row of a line at the bottom.
    Position topShowingEndOf(std::size_t line);
    // Sets the top while following the end, and the scroll bar; nothing while hidden.
    void updateScrolling();
    // The scroll bar is set at most ten times a second while lines pour in: each change repaints
    // it, and the end it shows moves by less than a pixel a frame.
    void scheduleScrollBar();
    void syncScrollBar();
    void setTop(Position top);
    // Moves the top by rows (down for positive), across lines.
    void scrollRows(int rows);
    void onScrollBar(int value);
    // The place under a point of the viewport.
    Position positionAt(const QPoint& point);
    // The lines laid out from the top, each with its top edge in the viewport, until the
    // viewport is full.
    std::vector<std::pair<std::size_t, int>> visibleLines();
    // Scrolls a row while the mouse drags a selection beyond the viewport.
    void dragScroll();
    // Carries out a key that moves the current line or scrolls; false for any other key.
    bool moveByKey(const QKeyEvent& event);
    // The line a first key press starts from.
    std::size_t startingLine();
    // The lines wholly on screen, less one: what Page Up and Page Down move by.
    std::size_t pageLines();
    // Scrolls as little as it takes to show the line (its first rows, when it is taller than
    // the view).
    void ensureVisible(std::size_t line);
    // Selects the lines from anchor to line, each whole.
    void selectLines(std::size_t anchor, std::size_t line);
    // Makes a line the current one and tells assistive technology, while the view has the focus.
    void setCurrent(std::size_t line);
    void announceCurrent();

    LogLines m_lines;
    std::unordered_map<std::size_t, Laid> m_layouts;
    int m_layoutWidth = -1;
    Position m_top;  // column: the row within the line
    Position m_end;  // the top that shows the end, when last worked out
    bool m_followEnd = true;
    bool m_scrollingDirty = true;
    bool m_settingScrollBar = false;
    Position m_anchor;
    Position m_cursor;
    std::optional<std::size_t> m_current;
    bool m_dragging = false;
    QPoint m_dragPoint;
    QTimer m_dragTimer;
    QTimer m_barTimer;
    QElapsedTimer m_sinceBar;
    QTimer m_refreshTimer;
    QElapsedTimer m_sinceRefresh;
};
