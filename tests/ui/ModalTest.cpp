/*
 * Checks how modals are presented, handed over, dismissed and drawn over a window. A presenter
 * tied to a view raises its flag, the centre then holds that presenter's content, width, owner and
 * dismiss callback, and the layer shows the content in a card over the whole window. Going the
 * other way, a backdrop click, Escape or a direct dismiss empties the centre and lowers the
 * presenter's flag. Most tests run with animations off and read the result right after the call;
 * the last one turns them on and waits.
 */
#include "KitFixture.h"

#include "ui/CorvaneButton.h"
#include "ui/ModalActions.h"
#include "ui/ModalCenter.h"
#include "ui/ModalLayer.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QLabel>
#include <QVBoxLayout>

#include <memory>

using namespace corvane;
using namespace corvane::test;
using namespace Qt::StringLiterals;

namespace {

// A window as the root view builds it: a sidebar and a page side by side, the centre and the
// layer over both.
struct Window {
    // Held by value while the rest are pointers to widgets and objects under it, so destroying the
    // struct takes the whole window down.
    QWidget root;
    QWidget* sidebar;
    QWidget* page;
    ModalCenter* center;
    ModalLayer* layer;

    Window()
    {
        root.resize(1000, 700);
        auto* across = new QHBoxLayout(&root);
        // Without margins the sidebar fills the left 220 pixels from the very edge, which the
        // click on the backdrop relies on.
        across->setContentsMargins(0, 0, 0, 0);
        sidebar = new QWidget();
        sidebar->setFixedWidth(220);
        page = new QWidget();
        across->addWidget(sidebar);
        across->addWidget(page, 1);
        center = new ModalCenter(&root);
        // Created after the sidebar and the page, so it is stacked above them.
        layer = new ModalLayer(center, &root);
        root.show();
        QApplication::setActiveWindow(&root);
        // Keyboard focus needs an active window. This is an EXPECT because the fatal ASSERT macros
        // return from the function, which a constructor does not allow.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&root));
    }
};

// Signals of the centre, to check a call changed nothing at all.
struct CenterSpies {
    // Each spy counts from its own construction, so a set made after the setup sees only what the
    // later calls emit.
    QSignalSpy content, width, owner, onDismiss;
    explicit CenterSpies(ModalCenter* center)
        : content(center, &ModalCenter::contentChanged), width(center, &ModalCenter::widthChanged),
          owner(center, &ModalCenter::ownerChanged), onDismiss(center, &ModalCenter::onDismissChanged)
    {
    }
    [[nodiscard]] int total() const { return int(content.size() + width.size() + owner.size() + onDismiss.size()); }
};

// Makes a factory for a bare widget that a test can recognise by its object name. The name is
// captured by value, as the factory runs later, when the modal is presented; the minimum height
// gives the empty widget some area to show and click.
ModalContent labelled(const QString& name)
{
    return [name](const DismissModal&) {
        auto* content = new QWidget();
        content->setObjectName(name);
        content->setMinimumHeight(80);
        return content;
    };
}

}  // namespace

class ModalCenterTest : public KitTest {};

TEST_F(ModalCenterTest, FollowsThePresentersFlagsAsTheStateTableSays)
{
    Window window;
    auto* a = new ModalPresenter(window.page, 420, labelled(u"a"_s));
    auto* b = new ModalPresenter(window.page, 460, labelled(u"b"_s));

    a->setPresented(true);
    ASSERT_TRUE(window.center->isShowing());
    EXPECT_EQ(window.center->owner(), a->owner());
    EXPECT_EQ(window.center->content()->objectName(), u"a"_s);

    // B takes over; A is not told.
    b->setPresented(true);
    EXPECT_EQ(window.center->owner(), b->owner());
    EXPECT_EQ(window.center->width(), 460);
    EXPECT_EQ(window.center->content()->objectName(), u"b"_s);
    // The flag says what the presenter asked for, not what is on screen, so it stays raised
    // although B is showing.
    EXPECT_TRUE(a->isPresented());

    // A withdrawing no longer touches B's modal.
    CenterSpies spies(window.center);
    // Lowering A's flag may close only a modal that A owns, and the owner is now B.
    a->setPresented(false);
    EXPECT_EQ(window.center->owner(), b->owner());
    EXPECT_EQ(spies.total(), 0);

    // The user's way out empties the centre and lowers B's flag exactly once.
    QSignalSpy bLowered(b, &ModalPresenter::presentedChanged);
    window.center->dismiss();
    EXPECT_FALSE(window.center->isShowing());
    EXPECT_FALSE(window.center->owner().has_value());
    EXPECT_FALSE(b->isPresented());
    // Counts emissions as well as checking the state, since a flag lowered twice would end in the
    // same state.
    ASSERT_EQ(bLowered.size(), 1);
    EXPECT_EQ(bLowered.at(0).at(0).toBool(), false);

    // The same presenter can present again.
    b->setPresented(true);
    EXPECT_EQ(window.center->owner(), b->owner());
}

TEST_F(ModalCenterTest, CloseByAnotherOwnerOrWhileEmptyChangesNothing)
{
    Window window;
    CenterSpies emptySpies(window.center);
    // A fresh id matches no owner.
    window.center->close(QUuid::createUuid());
    EXPECT_EQ(emptySpies.total(), 0);
    window.center->dismiss();  // the user's way out with nothing shown leaves it empty
    EXPECT_FALSE(window.center->isShowing());
    // Only the owner signal is checked after a dismiss on an empty centre; the test leaves open
    // whether the others fire.
    EXPECT_EQ(emptySpies.owner.size(), 0);

    int dismissed = 0;
    const QUuid owner = QUuid::createUuid();
    window.center->present(owner, 400, new QWidget(), [&dismissed] { ++dismissed; });
    // A new set of spies, because the first one has counted the signals of present().
    CenterSpies spies(window.center);
    window.center->close(QUuid::createUuid());
    EXPECT_EQ(spies.total(), 0);
    EXPECT_EQ(window.center->owner(), owner);

    // Its own owner closes it, and the dismiss callback is dropped unrun.
    window.center->close(owner);
    EXPECT_FALSE(window.center->isShowing());
    // Had close() kept the callback, this dismiss would run it and the count below would be 1.
    window.center->dismiss();
    EXPECT_EQ(dismissed, 0);
}

TEST_F(ModalCenterTest, WidthAndOwnerNotifyOnlyOnARealChange)
{
    Window window;
    const QUuid owner = QUuid::createUuid();
    // The first call fills the empty centre and does change things, so the spies are made after
    // it.
    window.center->present(owner, ModalCenter::defaultWidth, new QWidget(), {});
    CenterSpies spies(window.center);
    window.center->present(owner, ModalCenter::defaultWidth, new QWidget(), {});
    EXPECT_EQ(spies.width.size(), 0);
    EXPECT_EQ(spies.owner.size(), 0);
    // The second call brings another widget, so content notifies. The callback notifies too,
    // although both calls pass an empty one; only width and owner are compared with what was
    // there.
    EXPECT_EQ(spies.content.size(), 1);
    EXPECT_EQ(spies.onDismiss.size(), 1);
}

TEST_F(ModalCenterTest, APresenterDestroyedWhileShownTakesItsModalWithoutDismissing)
{
    Window window;
    // A view of its own inside the page, so it can be deleted with its presenter while the window
    // and the centre live on.
    auto* view = new QWidget(window.page);
    view->show();
    auto* presenter = new ModalPresenter(view, 420, labelled(u"a"_s));
    bool lowered = false;
    // Raising the flag leaves this false; only an emission that lowers it sets it to true.
    QObject::connect(presenter, &ModalPresenter::presentedChanged, [&lowered](bool on) { lowered = !on; });
    presenter->setPresented(true);
    ASSERT_TRUE(window.center->isShowing());
    // A QPointer turns null when its widget is deleted, which makes the release of the content
    // visible to the test.
    QPointer<QWidget> content = window.center->content();

    delete view;
    EXPECT_FALSE(window.center->isShowing());
    EXPECT_FALSE(lowered);
    // Objects released with deleteLater() go only when this event is delivered, and no event loop
    // runs here, so it is sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(content.isNull());
}

TEST_F(ModalCenterTest, APresenterMadeWithItsFlagTruePresentsWhenItsViewAppears)
{
    Window window;
    auto* view = new QWidget();
    auto* presenter = new ModalPresenter(view, 440, labelled(u"again"_s));
    // The flag is raised before the view has a window, so the request has to be remembered until
    // the view is shown.
    presenter->setPresented(true);
    EXPECT_FALSE(window.center->isShowing());  // not in a window yet
    // The page has no layout in this window, so the second branch runs. Reparenting leaves the
    // view hidden, and the show() that follows is what brings the modal up.
    window.page->layout() ? window.page->layout()->addWidget(view) : view->setParent(window.page);
    view->show();
    ASSERT_TRUE(window.center->isShowing());
    EXPECT_EQ(window.center->owner(), presenter->owner());
    EXPECT_EQ(window.center->width(), 440);
}

TEST_F(ModalCenterTest, AModalThatSavesAndDismissesClosesOnce)
{
    Window window;
    int saved = 0;
    auto* presenter = new ModalPresenter(window.page, 420, [&saved](const DismissModal& dismiss) {
        auto* content = new QWidget();
        auto* save = new CorvaneButton(u"Save"_s, {}, content);
        save->setObjectName(u"save"_s);
        // The dismiss action is copied into the handler because the reference is only good while
        // the factory runs. Using the content as context ends the connection when the content
        // goes.
        QObject::connect(save, &QAbstractButton::clicked, content, [&saved, dismiss] {
            ++saved;
            dismiss();
        });
        return content;
    });
    QSignalSpy flag(presenter, &ModalPresenter::presentedChanged);
    presenter->setPresented(true);
    // The content exists only from the moment of presenting, so the button is looked up by name
    // afterwards.
    auto* save = window.center->content()->findChild<CorvaneButton*>(u"save"_s);
    ASSERT_NE(save, nullptr);
    save->click();
    EXPECT_EQ(saved, 1);
    EXPECT_FALSE(window.center->isShowing());
    EXPECT_FALSE(presenter->isPresented());
    EXPECT_EQ(flag.size(), 2);  // raised once, lowered once

    // A default-made action is tied to no centre and must still be callable.
    DismissModal outside;
    outside();  // outside a modal the action does nothing
    EXPECT_FALSE(window.center->isShowing());
}

// With animations off the layer appears and disappears within the call, so its visibility can be
// checked on the next line.
class ModalLayerTest : public KitTest {};

TEST_F(ModalLayerTest, CoversTheWholeWindowAndClicksOnTheBackdropDismiss)
{
    Window window;
    EXPECT_FALSE(window.layer->isVisible());  // takes no clicks while nothing shows
    auto* presenter = new ModalPresenter(window.page, 460, labelled(u"sheet"_s));
    presenter->setPresented(true);
    ASSERT_TRUE(window.layer->isVisible());
    EXPECT_EQ(window.layer->geometry(), window.root.rect());
    EXPECT_EQ(window.layer->card()->width(), 460);
    EXPECT_EQ(window.layer->card()->geometry().center(), window.root.rect().center());
    // The sidebar is under the layer too.
    const QPoint onSidebar = window.sidebar->geometry().center();
    // childAt() gives the topmost child at a point, so getting the layer shows that clicks there
    // do not reach the sidebar.
    EXPECT_EQ(window.root.childAt(onSidebar), window.layer);

    // A click in the card does nothing to the modal.
    QTest::mouseClick(window.layer->card(), Qt::LeftButton, {}, QPoint(30, 30));
    EXPECT_TRUE(window.center->isShowing());
    // Content and card are clicked separately, since a click the content ignores travels up
    // through its parents and must not reach the backdrop as a dismissal.
    QTest::mouseClick(window.center->content(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(window.center->isShowing());

    // A click on the backdrop over the sidebar dismisses and lowers the flag.
    QTest::mouseClick(window.layer, Qt::LeftButton, {}, onSidebar);
    EXPECT_FALSE(window.center->isShowing());
    EXPECT_FALSE(presenter->isPresented());
    EXPECT_FALSE(window.layer->isVisible());

    // The layer follows the window's size.
    presenter->setPresented(true);
    window.root.resize(1200, 800);
    // Checked without turning the event loop, so the layer has to follow within the resize itself.
    EXPECT_EQ(window.layer->geometry(), window.root.rect());
}

TEST_F(ModalLayerTest, EscapeCancelsAndReturnConfirmsOnceUnlessDisabled)
{
    for (const bool disabled : {false, true}) {
        SCOPED_TRACE(disabled ? "disabled" : "enabled");
        Window window;
        int cancelled = 0;
        int confirmed = 0;
        // Filled in by the factory, so it stays null until the modal is presented.
        ModalActions* actions = nullptr;
        auto* presenter = new ModalPresenter(window.page, 420, [&](const DismissModal& dismiss) {
            auto* content = new QWidget();
            auto* column = new QVBoxLayout(content);
            column->addWidget(new QLineEdit());
            // Cancelling dismisses, but confirming only counts. The modal therefore stays up after
            // Return, and Escape can be tested in the same run.
            actions = new ModalActions(u"Save"_s, disabled, [&cancelled, dismiss] {
                ++cancelled;
                dismiss();
            }, [&confirmed] { ++confirmed; });
            column->addWidget(actions);
            return content;
        });
        presenter->setPresented(true);
        ASSERT_NE(actions, nullptr);
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_TRUE(window.center->content()->isAncestorOf(focus));  // keys go to the modal

        // The key goes to whichever widget holds focus inside the modal, as a user's would, and
        // not straight to the actions.
        QTest::keyClick(focus, Qt::Key_Return);
        // Exactly one: a Return handled both by the field and by the button would count two.
        EXPECT_EQ(confirmed, disabled ? 0 : 1);
        EXPECT_TRUE(window.center->isShowing());

        QTest::keyClick(focus, Qt::Key_Escape);
        EXPECT_EQ(cancelled, 1);
        // Compared again to show that Escape did not confirm as well.
        EXPECT_EQ(confirmed, disabled ? 0 : 1);
        EXPECT_FALSE(window.center->isShowing());
        EXPECT_FALSE(presenter->isPresented());
    }
}

// The card is opaque: whatever page lies under it, its inside reads the same.
TEST_F(ModalLayerTest, TheCardHidesWhatLiesBehindIt)
{
    QList<QRgb> insides;
    for (const QColor& page : {QColor(Qt::black), QColor(Qt::white)}) {
        Window window;
        QPalette palette = window.page->palette();
        palette.setColor(QPalette::Window, page);
        window.page->setPalette(palette);
        // A plain child widget does not paint its window colour unless asked to, and the black or
        // white would otherwise never lie behind the card.
        window.page->setAutoFillBackground(true);
        auto* presenter = new ModalPresenter(window.page, 420, labelled(u"sheet"_s));
        presenter->setPresented(true);
        const QImage image = window.root.grab().toImage();
        const QRect card = window.layer->card()->geometry();
        // Half the padding in from the left edge lies between the card's border and its content,
        // so the pixel shows the card's own surface.
        const QPoint inside(card.left() + ModalCard::padding / 2, card.center().y());
        // The grabbed image is in device pixels while the geometry is in logical ones: at a ratio
        // of 2, the point (300, 350) is read at (600, 700).
        insides.append(image.pixel(inside * image.devicePixelRatio()));
    }
    // A card letting even part of the page through would come out darker over black than over
    // white.
    EXPECT_EQ(QColor(insides.at(0)), QColor(insides.at(1)));
}

TEST_F(ModalLayerTest, TheCardGrowsAndShrinksWithItsContentAndStaysCentred)
{
    Window window;
    QLabel* extra = nullptr;
    auto* presenter = new ModalPresenter(window.page, 400, [&extra](const DismissModal&) -> QWidget* {
        auto* content = new QWidget();
        auto* stack = new QVBoxLayout(content);
        stack->addWidget(new QLabel(u"Add word"_s));
        extra = new QLabel(u"That's already in your dictionary.\nA second line\nand a third"_s);
        // Hidden explicitly, so the layout leaves it out and the height measured first is that of
        // the single line.
        extra->hide();
        stack->addWidget(extra);
        return content;
    });
    presenter->setPresented(true);
    ASSERT_NE(extra, nullptr);
    ModalCard* card = window.layer->card();
    const int before = card->height();

    extra->show();
    // Layouts are recalculated through posted events, so the new height arrives only once the
    // event loop has run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->height() > before; }, 5000));
    EXPECT_GE(card->content()->height(), card->content()->sizeHint().height());
    // Centres are whole pixels, so an odd height in an even window can be one off.
    EXPECT_LE(std::abs(card->geometry().center().y() - window.layer->rect().center().y()), 1);
    EXPECT_EQ(card->width(), 400);

    extra->hide();
    // The exact starting height must return; a card that only ever grew would time out here.
    EXPECT_TRUE(QTest::qWaitFor([&] { return card->height() == before; }, 5000));
}

// Leaves out the shared fixture, which would turn animations off.
TEST(ModalLayerMotion, AnimatesInAndOutAndSurvivesItsWindowGoingMidway)
{
    Motion::setEnabled(true);
    {
        Window window;
        auto* presenter = new ModalPresenter(window.page, 420, labelled(u"sheet"_s));
        presenter->setPresented(true);
        // Presence runs from 0, gone, to 1, fully entered.
        EXPECT_TRUE(QTest::qWaitFor([&] { return window.layer->presence() >= 1; }, 5000));
        EXPECT_TRUE(window.layer->card()->isVisible());
        window.center->dismiss();
        // The layer stays visible while it leaves and hides only at the end, so this waits for the
        // way out to finish.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window.layer->isVisible(); }, 5000));
        EXPECT_EQ(window.layer->presence(), 0);
        presenter->setPresented(true);  // the window closes while the card is still entering
    }
    // The window was destroyed at the brace above with its animation running; events still queued
    // are delivered now, and none may touch the objects that are gone.
    QCoreApplication::processEvents();
    // Leaves motion on, the same state the fixture's TearDown leaves for the next test.
    Motion::setEnabled(true);
}
