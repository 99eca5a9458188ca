// The main window: the figure view in the middle, the shell's menus with the
// application's spliced in, a movable toolbar, a status bar without grip
// whose second pane says "Running", the saved placement and bar state, a
// minimum size of 320 x 240, and the 10 ms timer that, while the engine has
// work waiting, gives it its turns and repaints what changed outside user
// events. An idle program runs no timer of its own: before the event loop
// waits, the frame starts the engine's timer when work waits and refreshes
// the command states when what they show has changed.
#pragma once

#include <QMainWindow>
#include <QString>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QActionGroup;
class QLabel;
class QMenu;
class QMenuBar;
class QSettings;
class QTimer;
class QToolBar;
class QUrl;

#include <cstdint>

namespace qel {

// The commands of the shell's own menus (File, Edit, View, Help) and the
// menus whose building a row marks.
enum class ShellCommand {
  kNone,
  kEditMenu,
  kResetData,
  kPrint,
  kPrintPreview,
  kPageSetup,
  kExit,
  kUndo,
  kRedo,
  kCopy,
  kSelectAll,
  kHighlight,
  kThickLines,
  kFigureFont,
  kBackgroundColor,
  kToolbar,
  kStatusBar,
  kHelp,
  kAbout,
  kWebSite,
};

class AppMenus;
class BusyWindow;
class DocumentTextWindows;
struct RuntimeHeader;
class FigureView;
class GuiRuntimeHost;
class ShellDialogs;
class ShellDocument;

inline constexpr int kMinFrameWidth = 320;
inline constexpr int kMinFrameHeight = 240;
inline constexpr int kEngineTimerMs = 10;
inline constexpr int kRunningPaneWidth = 64;
// The status bar's text while nothing else shows there.
inline constexpr char kIdleStatusText[] = "Ready";
// The first pane's text starts this many pixels in, where the status bar
// draws the prompts of menus and buttons.
inline constexpr int kMessagePaneIndent = 4;
// A status line that keeps a memory note whole keeps at least this many
// average characters of the message before it (what failed); in a pane
// narrower than that the line is elided at its end as any other.
inline constexpr int kLeastMessageBeforeNote = 16;
// The caption reads the document's title, " - " and the program's name;
// a document without a title is untitled.
inline constexpr char kProgramName[] = "Zentrova Runtime";
inline constexpr char kUntitledDocument[] = "Untitled";
// The maker's web site, opened from the Help menu.
inline constexpr char kMakerWebSite[] = "https://www.tarvale.com/";

class MainFrame : public QMainWindow {
  Q_OBJECT

 public:
  // `store` holds the settings (group "1.0"); it outlives the frame.
  MainFrame(GuiRuntimeHost* host, ShellDocument* document, ShellDialogs* dialogs,
            QSettings* store);
  ~MainFrame() override;

  FigureView* View() const { return view_; }
  AppMenus* Menus() const { return menus_.get(); }
  // The help and About ZV File windows and their commands (the latter has
  // no menu entry: an action of the frame).
  DocumentTextWindows* TextWindows() const { return textWindows_.get(); }
  QAction* HelpAction() const { return helpAction_; }
  QAction* AboutFileAction() const { return aboutFileAction_; }
  // The window's turns while code runs (the abort poll's windowTurn).
  BusyWindow* Busy() const { return busy_.get(); }
  // After a load: caption, preferred size, the application's menus and the
  // parts of the interface it allows.
  void ApplyDocument();
  // The runtime's window commands (its windowCommand callback, `data` the
  // frame): 'S' resize the frame so that the view measures *a x *b, 's'
  // report the view's size, 't' the title from the UTF-8 text, 'u' repaint
  // now. Non-zero when handled.
  static int HandleWindowCommand(RuntimeHeader* rt, int32_t instance, char letter,
                                 const char* text, int32_t* a, int32_t* b, uint32_t view,
                                 void* data);
  // The runtime's status messages (its showMessage callback, `frame` the
  // frame): the UTF-8 text in the status bar's first pane, shown at once;
  // its first line, elided to the pane, with the whole text in the tooltip.
  static void ShowStatusText(RuntimeHeader* rt, int32_t instance, const char* text, void* frame);
  // The runtime's word of handler errors (its handlerError callback): the
  // last error stays in the first pane, in place of the idle text, until an
  // action succeeds (null). The pane shows one line of it (see
  // HandlerErrorLine); the whole text is in the pane's tooltip.
  static void ShowHandlerError(RuntimeHeader* rt, int32_t instance, const char* text,
                               void* frame);
  // The runtime's variablesChanged callback (`frame` the frame): the
  // command states are refreshed before the event loop next waits.
  static void NoteVariablesChanged(RuntimeHeader** handle, int32_t instance, void* frame);
  // Whether the engine's timer runs: only while the engine has work.
  bool EngineTimerRunning() const;
  // The status bar's first pane.
  QLabel* MessagePane() const { return messagePane_; }
  // Enabled and checked states of the commands: all of them before a menu
  // shows; when what the toolbar and the shortcuts show may have changed
  // (withAppMenus false) all but the application's entries, whose states
  // depend on the clipboard's text, and the registration's, which reads
  // files.
  void UpdateCommandStates(bool withAppMenus = true);
  // The figure's context menu, made anew, with current states: the plot
  // choice ("&Plots" and a separator) when the application allows it, then
  // the figure commands from "&Locked Scale" to "&Z Grid" when it allows
  // them, or else the plot choice alone. Null when there is nothing to show.
  // The caller owns the menu.
  QMenu* BuildContextMenu();
  // The registration of the file types, run again by its command (no menu
  // entry carries it); checked when the files hold what it writes, enabled
  // when not.
  QAction* RegisterFileTypesAction() const { return registerAction_; }
  // "Interactive Figure Highlight" of the preferences.
  QAction* HighlightAction() const { return highlightAction_; }

  // Where the registration command writes: the user's data folder and the
  // program the entries run. Tests point them elsewhere.
  QString fileTypesDataHome;
  QString fileTypesProgram;
  // Hands a checked URL to the desktop (the web-site entry); the desktop's
  // own opening when empty. Tests replace it.
  std::function<bool(const QUrl&)> openUrl;

 protected:
  void closeEvent(QCloseEvent* event) override;
  // A menu that closes (menu bar, application or context menu) brings the
  // idle text back before its command runs, as the prompts it showed go.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildMenus();
  QActionGroup* BuildFigureMenus(QMenuBar* bar);
  void AddToolBar(QActionGroup* modes);
  void AddWindowActions();
  // Runs a command of the shell's own menus (`checked`: a checkable
  // entry's new state).
  void RunShellCommand(ShellCommand command, bool checked);
  // The caption from the document's title.
  void UpdateCaption();
  void RunFigureCommandByName(const char* name);
  void ReportResult(int rc, const char* fallback);
  // The first pane's text while nothing else shows: the last handler error's
  // line, or the idle text.
  QString RestingStatusText() const;
  // The line of the last handler error the first pane shows: its first line,
  // followed by an ellipsis when more lines follow, elided at the right to the
  // pane's width (an error of many lines grew the status bar over the
  // figure, a long one widened the window).
  QString HandlerErrorLine() const;
  // The line the first pane shows of a text, in the same way. A line too
  // wide for the pane that holds `note` (the memory note of a failure at
  // the maximum: what happened to the memory and its size) keeps the note
  // whole, the text before it elided to make room and the advice after it
  // left to the tooltip (at 640 pixels the maximum's size never showed).
  QString PaneLine(const QString& whole, const QString& note = QString()) const;
  void SaveFrameState();
  void RestoreFrameState();
  // The engine's turn (the timer's body): waiting tasks and requests go
  // on, a redraw that is due is done; the timer stops when no work is left.
  void RunEngineTurn();
  // Before the event loop waits: the engine's timer starts when work
  // waits, and the command states are refreshed when a variable, the
  // selection, the undo history or the mouse mode changed.
  void BeforeWaiting();

  // What the command states that show without a menu depend on.
  struct StateStamp {
    int32_t mouseMode = 0;
    uint32_t selection = 0;
    bool canUndo = false;
    bool canRedo = false;
    bool usesFigures = false;
    bool loaded = false;
    bool operator==(const StateStamp&) const = default;
  };
  StateStamp CurrentStateStamp();

  GuiRuntimeHost* host_;
  ShellDocument* document_;
  ShellDialogs* dialogs_;
  QSettings* store_;
  FigureView* view_;
  QToolBar* toolBar_ = nullptr;
  QLabel* messagePane_ = nullptr;
  // The last handler error's text, empty when an action succeeded after it:
  // what the first pane comes back to.
  QString handlerError_;
  // The line of it the pane was given last: a pane that still shows it is
  // given the line again when its width changes.
  QString handlerErrorLine_;
  // The memory note the last handler error holds, empty without one.
  QString handlerErrorNote_;
  QLabel* runningPane_ = nullptr;
  QMenu* editMenu_ = nullptr;
  QMenu* figureMenu_ = nullptr;
  std::unique_ptr<AppMenus> menus_;
  std::unique_ptr<DocumentTextWindows> textWindows_;
  std::unique_ptr<BusyWindow> busy_;
  QAction* helpAction_ = nullptr;
  QAction* aboutFileAction_ = nullptr;
  // Actions whose state comes from a figure command: action, command code.
  std::vector<std::pair<QAction*, int32_t>> figureActions_;
  // The Figure menu's actions by row of its table (null for rows that are
  // no command), which the context menu shares.
  std::vector<QAction*> figureRowActions_;
  QAction* resetAction_ = nullptr;
  QAction* exitAction_ = nullptr;
  QAction* undoAction_ = nullptr;
  QAction* redoAction_ = nullptr;
  QAction* selectAllAction_ = nullptr;
  QAction* highlightAction_ = nullptr;
  QAction* thickLinesAction_ = nullptr;
  QAction* registerAction_ = nullptr;
  QTimer* engineTimer_ = nullptr;
  // The stamp of the last refresh of the command states, and whether a
  // handler stored into the variables since.
  StateStamp stateStamp_;
  bool variablesChanged_ = false;
};

}  // namespace qel
