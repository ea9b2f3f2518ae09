/*
 * Lists the titles of one browser's windows by asking the X server over a connection that lives
 * for a single call. A call collects the top-level windows, requests four properties of each in
 * one batch, builds the browser's process tree from /proc, and sorts the titled windows into those
 * whose pid is in the tree and those whose class merely fits. The second group counts when the
 * first is empty. A window that closes meanwhile gives a null reply, which reads as a missing
 * property.
 */
#include "platform/linux/X11BrowserTabs.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

struct ConnectionCloser {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

// Owns a reply, which xcb allocates with malloc and leaves to the caller to free. A holder must
// not be copied, since both copies would free the same reply.
template <typename Reply>
struct ReplyHolder {
    Reply* reply = nullptr;
    ~ReplyHolder() { std::free(reply); }
};

Connection connect(const QByteArray& display)
{
    Connection connection(xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr));
    // A failed xcb_connect still hands back an object, so the error state decides; the closer
    // disconnects that one too, which frees it.
    if (!connection || xcb_connection_has_error(connection.get()))
        return nullptr;
    return connection;
}

// The server creates a name it does not know yet, so no atom comes back only when the request
// itself fails.
xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(qstrlen(name)), name);
    ReplyHolder<xcb_intern_atom_reply_t> reply{xcb_intern_atom_reply(connection, cookie, nullptr)};
    return reply.reply ? reply.reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Empty when the link cannot be read, as for a process that is gone or belongs to another user.
QString executableOf(std::int32_t pid)
{
    return QFile::symLinkTarget(u"/proc/%1/exe"_s.arg(pid));
}

// 0 when the process is gone or its status has no such line; callers take that as the end of the
// chain.
std::int32_t parentOf(std::int32_t pid)
{
    QFile status(u"/proc/%1/status"_s.arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("PPid:"))
            return line.mid(5).trimmed().toInt();
    }
    return 0;
}

// The top-level windows: the window manager's client list, else the root's children.
std::vector<xcb_window_t> topLevelWindows(xcb_connection_t* connection, xcb_window_t root)
{
    std::vector<xcb_window_t> windows;
    const xcb_atom_t clientList = atom(connection, "_NET_CLIENT_LIST");
    if (clientList != XCB_ATOM_NONE) {
        const auto cookie = xcb_get_property(connection, 0, root, clientList, XCB_ATOM_WINDOW, 0, BrowserTabs::elementBudget);
        ReplyHolder<xcb_get_property_reply_t> reply{xcb_get_property_reply(connection, cookie, nullptr)};
        // A root without the property answers with format 0, which leads to the fallback below.
        // The value's length is in bytes and an id takes 4, so 12 bytes are three windows.
        if (reply.reply && reply.reply->format == 32) {
            const auto* values = static_cast<const xcb_window_t*>(xcb_get_property_value(reply.reply));
            windows.assign(values, values + xcb_get_property_value_length(reply.reply) / 4);
        }
    }
    if (windows.empty()) {
        ReplyHolder<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr)};
        if (tree.reply) {
            const xcb_window_t* children = xcb_query_tree_children(tree.reply);
            windows.assign(children, children + xcb_query_tree_children_length(tree.reply));
        }
    }
    // The client list was already cut by its request; the root's children come in full and are cut
    // here.
    if (windows.size() > static_cast<std::size_t>(BrowserTabs::elementBudget))
        windows.resize(BrowserTabs::elementBudget);
    return windows;
}

QByteArray propertyBytes(xcb_connection_t* connection, xcb_get_property_cookie_t cookie)
{
    ReplyHolder<xcb_get_property_reply_t> reply{xcb_get_property_reply(connection, cookie, nullptr)};
    if (!reply.reply || reply.reply->format != 8)
        return {};
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.reply)),
                      xcb_get_property_value_length(reply.reply));
}

// The request's type must match the property's, else the value comes back empty; the length check
// keeps the read inside the reply.
std::optional<std::uint32_t> propertyCardinal(xcb_connection_t* connection, xcb_get_property_cookie_t cookie)
{
    ReplyHolder<xcb_get_property_reply_t> reply{xcb_get_property_reply(connection, cookie, nullptr)};
    if (!reply.reply || reply.reply->format != 32 || xcb_get_property_value_length(reply.reply) < 4)
        return std::nullopt;
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.reply));
}

// WM_CLASS names the browser when its instance or class is the key, or one of them is the other with a
// suffix ("Firefox-esr" for "firefox").
bool classNames(const QByteArray& wmClass, const QString& appKey)
{
    // An empty key would otherwise be extended by any name that starts with a separator.
    if (appKey.isEmpty())
        return false;
    // The separator is required, so that "firefox-esr" extends "firefox" but "firefoxy" does not.
    const auto extends = [](const QString& longer, const QString& shorter) {
        return longer.startsWith(shorter + u'-') || longer.startsWith(shorter + u'_');
    };
    // The property holds instance and class, each ended by a zero byte, so the split leaves an
    // empty last part to skip. Names are lowercased and the key is not: it has to arrive in
    // lowercase.
    for (const QByteArray& part : wmClass.split('\0')) {
        const QString name = QString::fromUtf8(part).toLower();
        if (!name.isEmpty() && (name == appKey || extends(appKey, name) || extends(name, appKey)))
            return true;
    }
    return false;
}

}  // namespace

QSet<std::int32_t> X11BrowserTabs::processTree(std::int32_t pid)
{
    QSet<std::int32_t> tree;
    if (pid < 1)
        return tree;
    // Up: a browser's audio service or content process is a child of the browser itself.
    const QString executable = executableOf(pid);
    std::int32_t top = pid;
    // With pid 300 under 200, both running the same executable, and 200 under a shell, the climb
    // stops at 200. An unreadable executable allows no climb at all, since two unreadable ones
    // would compare equal.
    while (!executable.isEmpty()) {
        const std::int32_t parent = parentOf(top);
        if (parent <= 1 || executableOf(parent) != executable)
            break;
        top = parent;
    }
    // Down: every descendant of the top process.
    QHash<std::int32_t, QList<std::int32_t>> children;
    // One pass over /proc records each process under its parent. A process that ends between the
    // listing and the read lands under 0, which the walk below never visits.
    for (const QString& entry : QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isNumber = false;
        const std::int32_t child = entry.toInt(&isNumber);
        if (isNumber)
            children[parentOf(child)] << child;
    }
    QList<std::int32_t> queue{top};
    // Breadth first, up to the budget. The pids are read one after another while processes come
    // and go, so the check for a known pid keeps the walk from going round in a loop.
    while (!queue.isEmpty() && tree.size() < elementBudget) {
        const std::int32_t next = queue.takeFirst();
        if (tree.contains(next))
            continue;
        tree.insert(next);
        queue << children.value(next);
    }
    return tree;
}

bool X11BrowserTabs::isTrusted()
{
    return connect(m_display) != nullptr;
}

QList<BrowserTabs::Page> X11BrowserTabs::pages(std::int32_t pid, const QString& appKey)
{
    const Connection connection = connect(m_display);
    if (!connection)
        return {};
    xcb_connection_t* const c = connection.get();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen)
        return {};
    // These atoms each wait for their reply, so they are fetched once, ahead of the batch.
    const xcb_atom_t netWmPid = atom(c, "_NET_WM_PID");
    const xcb_atom_t netWmName = atom(c, "_NET_WM_NAME");
    const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
    const std::vector<xcb_window_t> windows = topLevelWindows(c, screen->root);

    struct Cookies {
        xcb_get_property_cookie_t pid, netName, name, wmClass;
    };
    // Every request first, then every reply: one round trip for the whole list.
    std::vector<Cookies> cookies;
    cookies.reserve(windows.size());
    // Lengths count units of 4 bytes: 1024 lets up to 4096 bytes of a title through, and 1 is the
    // single pid.
    for (const xcb_window_t window : windows) {
        cookies.push_back({xcb_get_property(c, 0, window, netWmPid, XCB_ATOM_CARDINAL, 0, 1),
                           xcb_get_property(c, 0, window, netWmName, utf8, 0, 1024),
                           xcb_get_property(c, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
                           xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256)});
    }
    const QSet<std::int32_t> tree = processTree(pid);
    QList<Page> byProcess;
    QList<Page> byClass;
    for (const Cookies& cookie : cookies) {
        const std::optional<std::uint32_t> windowPid = propertyCardinal(c, cookie.pid);
        QString title = QString::fromUtf8(propertyBytes(c, cookie.netName));
        const QByteArray legacyName = propertyBytes(c, cookie.name);
        // Windows without the UTF-8 name fall back to the older property, read as Latin-1.
        if (title.isEmpty())
            title = QString::fromLatin1(legacyName);
        // All four replies are collected before an untitled window is skipped; one left behind
        // would stay queued in the connection until it closes.
        const QByteArray wmClass = propertyBytes(c, cookie.wmClass);
        if (title.isEmpty())
            continue;
        if (windowPid && tree.contains(static_cast<std::int32_t>(*windowPid)))
            byProcess << Page{title, m_addresses.address(tree, title)};
        else if (classNames(wmClass, appKey))
            byClass << Page{title, m_addresses.address(tree, title)};
    }
    // One window matched by pid is enough to drop the class matches, which may belong to another
    // instance of the same browser.
    return withoutDuplicates(byProcess.isEmpty() ? byClass : byProcess);
}

}  // namespace corvane
