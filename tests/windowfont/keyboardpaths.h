#pragma once

#include <string>
#include <vector>

// The order in which Tab walks each page of both windows, one row per page (or per state of a
// page), starting from the first control and ending before Tab comes back to it. Each window's
// tests run the rows of their window; the order follows the controls as the windows lay them out.
struct KeyboardPath {
    const char* window;  // the window's title
    const char* page;    // the page shown, by its tab's text; empty for a window without pages
    const char* keys;    // pressed on the page's first control before the walk, or empty
    std::vector<std::string> order;
};

inline const std::vector<KeyboardPath>& keyboardPaths() {
    static const std::vector<KeyboardPath> paths = {
        {"Parleyvane Implementation",
         "Dialog snippets",
         "",
         {"SpinEdit1", "SpinEdit2", "Button1", "qt_tabwidget_tabbar", "TreeView1", "Button2", "Button3",
          "Button4", "Memo2"}},
        {"Parleyvane Implementation",
         "Dialog snippets",
         "Ctrl+F",
         {"SpinEdit1", "SpinEdit2", "Button1", "qt_tabwidget_tabbar", "TreeView1", "FindEdit", "Button2",
          "Button3", "Button4", "Memo2"}},
        {"Parleyvane Implementation",
         "Talks",
         "",
         {"SpinEdit1", "SpinEdit2", "Button1", "qt_tabwidget_tabbar", "ListBox1", "Memo1", "Button6",
          "IgnoreButton", "Button5", "Memo2"}},
        {"Parleyvane Implementation",
         "Learning",
         "",
         {"SpinEdit1", "SpinEdit2", "Button1", "qt_tabwidget_tabbar", "LearnBox", "LearnRateEdit",
          "TaughtByEdit", "LearnedView", "ForgetButton", "RestoreButton", "IgnoredList", "IgnoreAddButton",
          "IgnoreRemoveButton", "BlockedList", "BlockAddButton", "BlockRemoveButton", "UnansweredList",
          "AnswerButton", "Memo2"}},
        {"Parleyvane Client",
         "",
         "",
         {"Button1", "SpinEdit1", "Edit1", "Edit3", "Edit2", "Button2", "Memo1"}},
    };
    return paths;
}
