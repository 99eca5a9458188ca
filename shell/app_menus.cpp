// Building, running and updating the application's menu entries.
#include "shell/app_menus.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>

#include "runtime/gui_declarations.h"
#include "runtime/handler_lifecycle.h"
#include "runtime/import_export.h"
#include "runtime/languages.h"
#include "runtime/menu_state.h"
#include "runtime/runtime_errors.h"
#include "runtime/subplot_layout.h"
#include "shell/gui_runtime_host.h"

namespace qel {
namespace {

// Turns the running application's declarations into menu entries, runs the chosen one and
// refreshes their enabled and checked states. Build takes out the previous menus, then walks the
// declarations and records id, declaration position and action in a table. A triggered action
// hands just its id to Run, which looks the entry up and calls the runtime function for its kind;
// the result goes to onResult. UpdateStates follows the action pointers in the same tables, so
// these must be emptied whenever their menus go.
constexpr int32_t kInstance = 0;  // the shell's document always shows instance 0

// Puts exported text on the clipboard as the runtime wrote it: lines end
// with LF, the platform's line end.
void CopyTextToClipboard(const char* text, int32_t length) {
  QGuiApplication::clipboard()->setText(QString::fromUtf8(text, length));
}

}  // namespace

QString MenuText(const char* text, int32_t length, int32_t limit) {
  if (text == nullptr) return QString();
  if (length < 0) length = static_cast<int32_t>(std::strlen(text));
  if (length > limit) {
    // text[limit] is the first byte cut off. If a two-byte character sits at bytes 59 and 60,
    // text[60] is a continuation byte, so length drops to 59 and the character goes as a whole.
    length = limit;
    // Back off continuation bytes so that no character is split.
    while (length > 0 && (static_cast<uint8_t>(text[length]) & 0xC0) == 0x80) --length;
  }
  return QString::fromUtf8(text, length);
}

uint32_t ClipboardHash(const QByteArray& bytes) {
  uint32_t hash = 0;
  for (const char c : bytes) {
    if (c == '\0') break;
    hash = (hash << 1) | (hash >> 31);
    // "ab" gives 0x61, then 0xC2 ^ 0x62 = 0xA0. A byte from 0x80 up is negative here and also
    // flips the upper 24 bits; the explicit cast keeps this the same where plain char is unsigned.
    hash ^= static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
  }
  return hash;
}

AppMenus::~AppMenus() {
  // Deletes at once, since a deferred deletion needs an event loop that may not run again.
  Clear(true);
  ClearContextPlots();
}

// The table's actions belong to the menu, so both go together; otherwise UpdateStates would reach
// freed actions.
void AppMenus::ClearContextPlots() {
  delete contextPlotsMenu_;
  contextPlotsMenu_ = nullptr;
  contextPlots_.clear();
}

void AppMenus::Clear(bool now) {
  // The menus leave the bar and the Edit menu at once. Their actions are the
  // menus' own and go with them: deleted apart, they would leave each menu
  // pointing at its freed action.
  for (QAction* a : ownActions_) {
    for (QObject* o : a->associatedObjects()) {
      if (auto* w = qobject_cast<QWidget*>(o)) w->removeAction(a);
    }
  }
  // A build can come from an entry of one of these menus (a language change
  // rebuilds them from the Language entry's signal) while that menu is still
  // inside its own mouse or key event: it is deleted once control is back
  // in the event loop, not under its own feet.
  for (QMenu* m : ownMenus_) {
    if (now) {
      delete m;
    } else {
      m->deleteLater();
    }
  }
  // The tables empty now even when the menus are deleted later, so UpdateStates cannot reach the
  // old actions. contextPlots_ has its own cleanup.
  ownActions_.clear();
  ownMenus_.clear();
  items_.clear();
  plots_.clear();
}

QAction* AppMenus::AddItem(QMenu* menu, const QString& text, int32_t id, int32_t value,
                           AppMenuKind kind, std::vector<AppMenuItem>* table) {
  QAction* action = menu->addAction(text);
  table->push_back({id, value, kind, action});
  // The action is the connection's context, so the connection ends with it. The id is captured
  // rather than a pointer to the table entry, which moves when the vector grows.
  QObject::connect(action, &QAction::triggered, action, [this, id] {
    const int rc = Run(id);
    if (onResult) onResult(rc);
  });
  return action;
}

void AppMenus::AddSeparator(QMenu* menu, AppMenuKind kind, std::vector<AppMenuItem>* table) {
  menu->addSeparator();
  table->push_back({-1, -1, kind, nullptr});
}

// The bar does not take ownership of the menu, so it is listed for Clear to delete.
void AppMenus::InsertOwnMenu(QMenuBar* bar, QAction* before, QMenu* menu) {
  ownActions_.push_back(before != nullptr ? bar->insertMenu(before, menu) : bar->addMenu(menu));
  ownMenus_.push_back(menu);
}

// A menu goes into the bar only when the next one starts or the walk ends, and only if it got an
// entry. With item A, a separator and a submenu holding item B, A gets id 11200 and B 11201, as
// separators use no id. Inserting the menus one by one before the same action keeps their declared
// order.
void AppMenus::BuildApplicationMenus(RuntimeHeader* rt, QMenuBar* bar, QAction* before) {
  QMenu* current = nullptr;
  QMenu* submenu = nullptr;
  bool pending = false;
  int32_t nextId = kAppItemBase;
  GuiDeclarationWalk walk{.cls = 'm', .submenus = true, .menuStarts = true};
  while (!Full() && NextGuiDeclaration(rt, kInstance, &walk) == 0) {
    const char* text = walk.text;
    const int32_t length = walk.length;
    const int32_t isSubmenu = walk.submenu;
    const int32_t menuStart = walk.menuStart;
    if (menuStart != 0) {
      if (current != nullptr && pending) {
        InsertOwnMenu(bar, before, current);
      } else {
        delete current;
      }
      current = new QMenu(MenuText(text, length));
      pending = false;
    } else if (isSubmenu != 0 && text != nullptr) {
      // A submenu declaration with a text opens a submenu and one without closes it; items in
      // between go into it. With current as its parent, it is deleted along with that menu even if
      // it was never attached.
      submenu = new QMenu(MenuText(text, length), current);
    } else if (isSubmenu != 0) {
      if (submenu != nullptr && current != nullptr) current->addMenu(submenu);
      submenu = nullptr;
    } else {
      if (current == nullptr) current = new QMenu(QString::fromUtf8(kDefaultMenuTitle));
      QMenu* target = submenu != nullptr ? submenu : current;
      if (text != nullptr) {
        AddItem(target, MenuText(text, length), nextId++, walk.position, AppMenuKind::kItem,
                &items_);
      } else {
        AddSeparator(target, AppMenuKind::kItem, &items_);
      }
      pending = true;
    }
  }
  if (current != nullptr && pending) {
    InsertOwnMenu(bar, before, current);
  } else {
    delete current;
  }
}

// The three groups share items_ and its limit with the application menus built before them, so
// earlier entries can use up the room for later ones.
void AppMenus::AddEditMenuGroups(RuntimeHeader* rt, QMenu* edit) {
  struct EditGroup {
    const char* title;
    char cls;
    int32_t base;
    AppMenuKind kind;
  };
  static constexpr EditGroup kGroups[] = {{"Copy As", 'e', kExportBase, AppMenuKind::kExport},
                                          {"Paste As", 'i', kImportBase, AppMenuKind::kImport}};
  for (const EditGroup& g : kGroups) {
    auto* menu = new QMenu(QString::fromLatin1(g.title));
    bool any = false;
    int32_t id = g.base;
    GuiDeclarationWalk entries{.cls = g.cls};
    while (!Full() && NextGuiDeclaration(rt, kInstance, &entries) == 0) {
      if (entries.text != nullptr) {
        AddItem(menu, MenuText(entries.text, entries.length), id++, entries.position, g.kind,
                &items_);
      } else {
        AddSeparator(menu, g.kind, &items_);
      }
      any = true;
    }
    if (any && edit != nullptr) {
      ownActions_.push_back(edit->addMenu(menu));
      ownMenus_.push_back(menu);
    } else {
      delete menu;
    }
  }
  auto* languages = new QMenu(QStringLiteral("Language"));
  int32_t languageId = kLanguageBase;
  int32_t position = -1;
  const char* name = nullptr;
  int32_t nameLength = 0;
  while (!Full() && NextLanguageBlock(rt, kInstance, &position, &name, &nameLength, nullptr,
                                      nullptr) == 0) {
    AddItem(languages, MenuText(name, nameLength), languageId++, position, AppMenuKind::kLanguage,
            &items_);
  }
  if (!languages->isEmpty() && edit != nullptr) {
    ownActions_.push_back(edit->addMenu(languages));
    ownMenus_.push_back(languages);
  } else {
    delete languages;
  }
}

// Clearing comes before the runtime check, so without a runtime the old entries still go. Plots
// are inserted last but before the same action, so they follow the application menus.
void AppMenus::Build(QMenuBar* bar, QAction* before, QMenu* edit, bool withPlots) {
  Clear(false);
  ClearContextPlots();
  RuntimeHeader* rt = host_->runtime;
  if (rt == nullptr) return;
  // Application menus.
  BuildApplicationMenus(rt, bar, before);
  // Formats and languages at the end of the Edit menu: Copy As, Paste As,
  // Language.
  AddEditMenuGroups(rt, edit);

  if (withPlots && IsFigureOptionAllowed(rt, kInstance, 4)) {
    if (QMenu* plots = BuildPlotsMenu(&plots_)) InsertOwnMenu(bar, before, plots);
  }
  // The menus belong to no window of the frame's, so the frame cannot find
  // them to refresh their states: they ask for it themselves.
  auto watch = [this](QMenu* menu) {
    QObject::connect(menu, &QMenu::aboutToShow, menu, [this] {
      if (beforeShow) beforeShow();
    });
  };
  // This waits until the menus are complete; findChildren also searches nested children, so deeper
  // submenus are watched too.
  for (QMenu* menu : ownMenus_) {
    watch(menu);
    for (QMenu* inner : menu->findChildren<QMenu*>()) watch(inner);
  }
  UpdateStates();
}

// The entries keep QAction's default state until UpdateStates runs, which covers contextPlots_
// too. This menu is not in ownMenus_, so Build does not connect it to beforeShow.
QMenu* AppMenus::BuildContextPlotsMenu() {
  ClearContextPlots();
  if (host_->runtime == nullptr) return nullptr;
  contextPlotsMenu_ = BuildPlotsMenu(&contextPlots_);
  return contextPlotsMenu_;
}

QMenu* AppMenus::BuildPlotsMenu(std::vector<AppMenuItem>* table) {
  RuntimeHeader* rt = host_->runtime;
  auto* menu = new QMenu(QStringLiteral("&Plots"));
  AddItem(menu, QStringLiteral("&Remove"), kRemovePlotId, -1, AppMenuKind::kPlot, table);
  menu->addSeparator();
  // The table now holds just Remove, as the separator above is not recorded. If the walk adds
  // nothing, the size still equals first and the menu is dropped.
  const size_t first = table->size();
  QMenu* submenu = nullptr;
  int32_t nextId = kPlotBase + 1;
  GuiDeclarationWalk walk{.cls = 'f', .submenus = true};
  while (static_cast<int32_t>(table->size()) < kMaxAppMenuItems &&
         NextGuiDeclaration(rt, kInstance, &walk) == 0) {
    const char* text = walk.text;
    const int32_t length = walk.length;
    const int32_t isSubmenu = walk.submenu;
    if (isSubmenu != 0 && text != nullptr) {
      submenu = new QMenu(MenuText(text, length), menu);
    } else if (isSubmenu != 0) {
      if (submenu != nullptr) menu->addMenu(submenu);
      submenu = nullptr;
    } else if (text != nullptr) {
      AddItem(submenu != nullptr ? submenu : menu, MenuText(text, length), nextId++,
              walk.position, AppMenuKind::kPlot, table);
    } else {
      AddSeparator(submenu != nullptr ? submenu : menu, AppMenuKind::kPlot, table);
    }
  }
  if (table->size() == first) {
    table->resize(first - 1);  // the Remove entry goes with the menu
    delete menu;
    return nullptr;
  }
  return menu;
}

int AppMenus::Run(int32_t id) {
  if (host_->runtime == nullptr) return 0;
  RuntimeHeader** handle = host_->CodeHandle();
  if (id == kRemovePlotId) {
    if (int rc = ChoosePlotForSubplot(handle, kInstance, -1); rc != 0) return rc;
    return kResultRepaint;
  }
  // Both plot tables number the same declarations alike; the menu bar's
  // is asked first.
  const AppMenuItem* found = nullptr;
  // An id above 12000 is sought in plots_, then in contextPlots_, so a context menu entry works
  // even when the bar has no Plots menu. For lower ids both places hold items_, and the second
  // pass merely repeats the first.
  for (const std::vector<AppMenuItem>* table :
       {id >= kRemovePlotId ? &plots_ : &items_, id >= kRemovePlotId ? &contextPlots_ : &items_}) {
    for (const AppMenuItem& item : *table) {
      if (item.id == id) {
        found = &item;
        break;
      }
    }
    if (found != nullptr) break;
  }
  if (found != nullptr) {
    const AppMenuItem& item = *found;
    switch (item.kind) {
      case AppMenuKind::kItem: return RunMenuHandler(handle, kInstance, item.value);
      case AppMenuKind::kImport: {
        const QByteArray text = QGuiApplication::clipboard()->text().toUtf8();
        if (text.isEmpty()) return 0;
        return RunImportHandler(handle, kInstance, item.value, text.constData(),
                                static_cast<int32_t>(text.size()));
      }
      case AppMenuKind::kExport: {
        char* text = nullptr;
        int32_t length = 0;
        // kResultRepaint still comes with a text to copy; other non-zero results are returned and
        // leave the clipboard as it was.
        if (int rc = RunExportHandler(handle, kInstance, item.value, -1, &text, &length);
            rc != 0 && rc != kResultRepaint) {
          return rc;
        }
        CopyTextToClipboard(text, length);
        return 0;
      }
      case AppMenuKind::kLanguage: return SelectLanguageAndInit(handle, kInstance, item.value);
      case AppMenuKind::kPlot: {
        if (int rc = ChoosePlotForSubplot(handle, kInstance, item.value); rc != 0) return rc;
        const int rc = RedrawInstance(handle, kInstance);
        // A redraw that returned 0 is also reported as kResultRepaint, so the caller learns that
        // the figure changed.
        return rc == 0 || rc == kResultRepaint ? kResultRepaint : rc;
      }
    }
  }
  return 0;
}

void AppMenus::UpdateStates() {
  RuntimeHeader* rt = host_->runtime;
  if (rt == nullptr) return;
  const QByteArray clip = QGuiApplication::clipboard()->text().toUtf8();
  const uint32_t hash = clip.isEmpty() ? 0 : ClipboardHash(clip);
  int32_t counted[5] = {0, 0, 0, 0, 0};
  for (const AppMenuItem& item : items_) {
    // The runtime keeps states for the first entries of each class only;
    // later ones stay enabled and unchecked. Languages have no cached
    // state: the current one is checked.
    if (item.action == nullptr) continue;
    // Separators were skipped above and use up no slot. The count is compared before it is raised,
    // so 64 entries of a kind pass and the 65th is the first left alone; the && keeps languages
    // from being counted.
    if (item.kind != AppMenuKind::kLanguage &&
        counted[static_cast<int>(item.kind)]++ >= kMaxStatefulMenuItems) {
      continue;
    }
    const uint8_t state = GetMenuItemState(rt, kInstance, item.value, hash,
                                           clip.isEmpty() ? nullptr : clip.constData(),
                                           static_cast<int32_t>(clip.size()));
    item.action->setEnabled((state & 1) != 0);
    // Bit 0 enables and bit 1 checks. An entry once checked stays checkable: after state 3, state
    // 1 removes just the mark.
    item.action->setCheckable((state & 2) != 0 || item.action->isCheckable());
    item.action->setChecked((state & 2) != 0);
  }
  UpdatePlotStates(rt, plots_);
  UpdatePlotStates(rt, contextPlots_);
}

void AppMenus::UpdatePlotStates(RuntimeHeader* rt, const std::vector<AppMenuItem>& table) {
  int32_t n = 0;
  for (const AppMenuItem& item : table) {
    if (item.action == nullptr) continue;
    if (item.id != kRemovePlotId && n++ >= kMaxStatefulMenuItems) continue;
    // Remove has no declaration position: its state is asked for with -3, while Run passes -1 to
    // carry it out. It also takes none of the 64 slots, being tested before n is raised.
    const uint8_t state =
        GetLayoutMenuState(rt, kInstance, item.id == kRemovePlotId ? -3 : item.value);
    item.action->setEnabled((state & 1) != 0);
    item.action->setCheckable((state & 2) != 0 || item.action->isCheckable());
    item.action->setChecked((state & 2) != 0);
  }
}

}  // namespace qel
