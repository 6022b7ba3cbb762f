// SPDX-License-Identifier: MIT
// The context menu's own items: Open on every row of a service with a standard URL, Browse
// again everywhere, and a key of its own for each item. What Open hands to the desktop is
// caught where the desktop would take it, by URL handlers for every scheme it can open.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QMenu>
#include <QSet>
#include <QTest>
#include <QTreeView>
#include <QUrl>
#include <vector>

#include "tests/support/DialogHarness.h"

using namespace Qt::StringLiterals;
using testing_support::Harness;
using testing_support::MenuTexts;
using testing_support::WhenDialogIsUp;
using testing_support::WhenMenuIsUp;

namespace {

// Every queued answer but the last of a batch carries MoreComing. The dialog thus sees each batch
// end at its final answer.
constexpr DNSServiceFlags kAdd = kDNSServiceFlagsAdd;
constexpr DNSServiceFlags kMore = kDNSServiceFlagsMoreComing;

// Takes every URL the desktop is asked to open, so nothing is launched.
class Opened : public QObject {
    Q_OBJECT
public:
    // Each scheme that Open can produce is routed to this object's Open slot, found by name.
    // QDesktopServices::openUrl then records the URL instead of launching anything.
    Opened() {
        for (const char* scheme : {"http", "https", "ssh", "sftp", "ftp", "smb", "vnc"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "Open");
    }
    // Handlers are registered per scheme for the whole process. Removing them here keeps later
    // cases from reaching a destroyed object.
    ~Opened() override {
        for (const char* scheme : {"http", "https", "ssh", "sftp", "ftp", "smb", "vnc"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    // The FullyEncoded form is kept so that a case can compare the exact encoding handed to the
    // desktop.
    Q_INVOKABLE void Open(const QUrl& url) { urls << url.toString(QUrl::FullyEncoded); }

    // URLs in the order they were opened. A case expects exactly one, or none.
    QStringList urls;
};

// A web server, a printer, a service without a URL and an SSH host whose address did not come.
void ShowServices(Harness& h) {
    // The four types arrive in this order. The cases' row paths count on it: _http is 0, _ipp 1,
    // _printer 2 and _ssh 3.
    h.scripted->QueueBrowse(h.Enumeration(), kAdd | kMore, 1, 0, "_http", "_tcp.local.");
    h.scripted->QueueBrowse(h.Enumeration(), kAdd | kMore, 1, 0, "_ipp", "_tcp.local.");
    h.scripted->QueueBrowse(h.Enumeration(), kAdd | kMore, 1, 0, "_printer", "_tcp.local.");
    h.scripted->QueueBrowse(h.Enumeration(), kAdd, 1, 0, "_ssh", "_tcp.local.");
    // Settle between stages, because each stage's requests exist only once the previous answers
    // are shown.
    h.Settle();
    h.scripted->QueueBrowse(h.Browse("_http._tcp"), kAdd, 1, 0, "Web & Co", "_http._tcp.");
    h.scripted->QueueBrowse(h.Browse("_ipp._tcp"), kAdd, 1, 0, "Printer", "_ipp._tcp.");
    h.scripted->QueueBrowse(h.Browse("_printer._tcp"), kAdd, 1, 0, "Old", "_printer._tcp.");
    h.scripted->QueueBrowse(h.Browse("_ssh._tcp"), kAdd, 1, 0, "nas", "_ssh._tcp.");
    h.Settle();
    // The TXT is in wire form, each entry led by its length byte. The web server's path holds an &
    // to exercise the menu's escaping.
    h.scripted->QueueResolve(h.Resolve("Web & Co"), 0, 1, 0, "web.local.", htons(8080),
                             "\x09path=/a&b");
    h.scripted->QueueResolve(h.Resolve("Printer"), 0, 1, 0, "printer.local.", htons(631),
                             "\x06rp=lab");
    // Old has no TXT, and its type has no standard URL.
    h.scripted->QueueResolve(h.Resolve("Old"), 0, 1, 0, "printer.local.", htons(515), "");
    h.scripted->QueueResolve(h.Resolve("nas"), 0, 1, 0, "nas.local.", htons(2222), "");
    h.Settle();
    h.scripted->QueueAddress(h.Lookup("web.local."), kAdd, 0, "10.0.0.5");
    // Printer and Old resolve to the same host, so every lookup made for printer.local. gets the
    // same answer.
    for (auto* lookup :
         h.scripted->FindAll(dnssd::ScriptedBackend::Kind::GetAddrInfo, "printer.local."))
        h.scripted->QueueAddress(lookup, kAdd, 0, "10.0.0.1");
    // The SSH host's lookup times out, leaving nas with no address. Its URL must then use the host
    // name.
    h.scripted->QueueAddress(h.Lookup("nas.local."), 0, kDNSServiceErr_Timeout, nullptr);
    h.TickUntilDone();
    ASSERT_EQ(h.Status(), "Done browsing");
    // Expanding everything makes every row a path can name visible, so it can be clicked.
    h.dlg->m_tree.Tree()->expandAll();
}

using Path = std::vector<int>;

QModelIndex Row(QTreeView* tree, const Path& path) {
    QModelIndex row;
    // Each index picks a column-0 child of the row before it. For example, {0, 0, 3} is the first
    // type, its first service, then that service's fourth row.
    for (int index : path) row = tree->model()->index(index, 0, row);
    return row;
}

void RightClick(QTreeView* tree, const QModelIndex& row) {
    // The row must be on screen, since the click lands at its visible centre.
    tree->scrollTo(row);
    const QPoint pos = tree->viewport()->mapTo(tree->window(), tree->visualRect(row).center());
    // The click goes to the window at the row's point, mapped from viewport coordinates, so the
    // view receives a real context-menu click.
    QTest::mouseClick(tree->window()->windowHandle(), Qt::RightButton, {}, pos);
}

// The key of each item that has one, lower case; a separator has none.
QStringList Mnemonics(const QStringList& items) {
    QStringList keys;
    for (const QString& item : items) {
        // The bound i + 1 < size ignores an & at the very end. Only the first single & yields a
        // key, then the loop stops.
        for (qsizetype i = 0; i + 1 < item.size(); ++i) {
            if (item[i] != u'&') continue;
            if (item[i + 1] == u'&') {
                ++i;
                continue;
            }
            keys << item[i + 1].toLower();
            break;
        }
    }
    // An item without a key adds nothing here, which makes the list shorter than the item count.
    return keys;
}

TEST(OpenItem, EveryRowOfAServiceOpensItsUrl) {
    // A case names the row by indices. `item` is the expected menu text, with the URL's & doubled;
    // `opened` is the URL the desktop should receive.
    const struct {
        const char* what;
        Path row;
        QString item;  // empty: no Open item
        QString opened;
    } cases[] = {
        {"a type", {0}, {}, {}},
        {"the web server",
         {0, 0},
         u"&Open http://10.0.0.5:8080/a&&b"_s,
         u"http://10.0.0.5:8080/a&b"_s},
        {"its host name",
         {0, 0, 0},
         u"&Open http://10.0.0.5:8080/a&&b"_s,
         u"http://10.0.0.5:8080/a&b"_s},
        {"its address",
         {0, 0, 0, 0},
         u"&Open http://10.0.0.5:8080/a&&b"_s,
         u"http://10.0.0.5:8080/a&b"_s},
        {"its path entry",
         {0, 0, 3},
         u"&Open http://10.0.0.5:8080/a&&b"_s,
         u"http://10.0.0.5:8080/a&b"_s},
        {"the printer's port",
         {1, 0, 1},
         u"&Open http://10.0.0.1:631/"_s,
         u"http://10.0.0.1:631/"_s},
        {"a service without a URL", {2, 0}, {}, {}},
        {"an SSH host without an address",
         {3, 0, 2},
         u"&Open ssh://nas.local:2222"_s,
         u"ssh://nas.local:2222"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh harness and a fresh handler, so no URL or menu carries over
        // between cases.
        Harness h;
        Opened opened;
        QStringList menu;
        QString shown;
        // The body runs once DoModal below has the dialog up.
        WhenDialogIsUp(h, [&] {
            ShowServices(h);
            QTreeView* tree = h.dlg->m_tree.Tree();
            // The menu runs its own event loop. Its callback must therefore be armed before the
            // right-click that opens it.
            WhenMenuIsUp([&](QMenu* open) {
                menu = MenuTexts(open);
                QAction* first = open->actions().value(0);
                // For a row without Open, only the texts are recorded and nothing is clicked.
                if (!first || !first->text().startsWith(u"&Open "_s)) return;
                // This is compared below with the item minus its leading & and with each &&
                // halved.
                shown = first->iconText();
                QTest::mouseClick(open, Qt::LeftButton, {}, open->actionGeometry(first).center());
            });
            RightClick(tree, Row(tree, c.row));
        });
        h.dlg->DoModal();
        ASSERT_FALSE(menu.isEmpty());
        // Without an Open item, Copy is first and the desktop receives nothing.
        if (c.item.isEmpty()) {
            EXPECT_EQ(menu.value(0), u"&Copy"_s);
            EXPECT_TRUE(opened.urls.isEmpty());
            continue;
        }
        EXPECT_EQ(menu.value(0), c.item);
        // MenuTexts writes a separator as "-". One must follow Open.
        EXPECT_EQ(menu.value(1), u"-"_s);
        EXPECT_EQ(shown, c.item.mid(1).replace(u"&&"_s, u"&"_s)) << "the & shows as it is";
        EXPECT_EQ(opened.urls, QStringList{c.opened});
    }
}

TEST(ContextMenu, EveryItemHasAKeyOfItsOwn) {
    const struct {
        const char* what;
        Path row;  // empty: below the rows
    } cases[] = {
        {"a service's row", {1, 0}},
        {"a type's row", {2}},
        {"below the rows", {}},
    };
    // The three cases cover a service row, a type row and the empty area below the rows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        Opened opened;
        QStringList menu;
        WhenDialogIsUp(h, [&] {
            ShowServices(h);
            QTreeView* tree = h.dlg->m_tree.Tree();
            WhenMenuIsUp([&](QMenu* open) { menu = MenuTexts(open); });
            if (c.row.empty()) {
                // Collapsing everything leaves the viewport's bottom-left, moved 4 pixels in and 4
                // up, below the last row and still inside the view.
                tree->collapseAll();
                const QPoint below = tree->viewport()->rect().bottomLeft() + QPoint(4, -4);
                QTest::mouseClick(tree->window()->windowHandle(), Qt::RightButton, {},
                                  tree->viewport()->mapTo(tree->window(), below));
            } else {
                RightClick(tree, Row(tree, c.row));
            }
        });
        h.dlg->DoModal();
        // Separators are left out of the count. Every other item must yield a key, and no two keys
        // may be the same.
        const qsizetype items = menu.size() - menu.count(u"-"_s);
        const QStringList keys = Mnemonics(menu);
        EXPECT_EQ(keys.size(), items) << menu.join(u" | "_s).toStdString();
        EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()).size(), keys.size())
            << menu.join(u" | "_s).toStdString();
        // The tab separates the item from its shortcut text, and Browse again must appear on every
        // menu.
        EXPECT_TRUE(menu.contains(u"&Browse again\tF5"_s));
    }
}

TEST(ContextMenu, ItsKeysChooseAtOnce) {
    const struct {
        const char* what;
        Qt::Key key;
        QStringList opened;
        bool browsedAgain;
    } cases[] = {
        {"O opens", Qt::Key_O, {u"http://10.0.0.1:631/"_s}, false},
        {"B browses again", Qt::Key_B, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        Opened opened;
        // The enumeration request is taken inside the body, while it exists. After DoModal
        // returns, its close count shows whether Browse again ran.
        Harness::Request* enumeration = nullptr;
        QString treeAfter;
        WhenDialogIsUp(h, [&] {
            ShowServices(h);
            enumeration = h.Enumeration();
            QTreeView* tree = h.dlg->m_tree.Tree();
            tree->setFocus();
            // Row {1, 0} is the printer, so O must open its page.
            tree->setCurrentIndex(Row(tree, {1, 0}));
            // The key goes to the open menu, which must act on it at once, without Enter.
            WhenMenuIsUp([&](QMenu* open) { QTest::keyClick(open, c.key); });
            // Shift+F10 opens the context menu for the current row from the keyboard.
            QTest::keyClick(tree->window()->windowHandle(), Qt::Key_F10, Qt::ShiftModifier);
            // The tree text is read right after the chosen item runs. Browse again empties it.
            treeAfter = h.Tree();
        });
        h.dlg->DoModal();
        EXPECT_EQ(opened.urls, c.opened);
        ASSERT_NE(enumeration, nullptr);
        // Only Browse again closes the enumeration, and it does so exactly once.
        EXPECT_EQ(enumeration->closes, c.browsedAgain ? 1 : 0);
        EXPECT_EQ(treeAfter.isEmpty(), c.browsedAgain);
    }
}

}  // namespace

#include "MenuTest.moc"
