/*
 * Checks the ping component that the main window owns: its settings on a fresh window, that
 * start-up neither resolves a name nor sends a ping, and that it is destroyed along with the
 * window. The first two tests use the fixture's window; the last builds its own, because it has to
 * destroy it.
 */
#include "app/IcmpComponent.h"
#include "app/WindowTestSupport.h"

#include <QPointer>

namespace tarrowin::test {
namespace {

using WindowIcmpComponent = WindowTest;

TEST_F(WindowIcmpComponent, HasTheDesignSettings) {
    const Ticmp* icmp = form().icmp1;
    ASSERT_NE(icmp, nullptr);
    EXPECT_EQ(form().icmp1->parent(), &form());
    EXPECT_EQ(icmp->Address(), 0xFFFFFFFFu);
    EXPECT_EQ(icmp->HostName(), "255.255.255.255");
    EXPECT_EQ(icmp->HostIP(), "255.255.255.255");
    EXPECT_EQ(icmp->Timeout(), 3000u);
    EXPECT_EQ(icmp->Status(), 0);
    EXPECT_FALSE(icmp->AlwaysResolve());
    EXPECT_FALSE(icmp->OnError());
    EXPECT_EQ(icmp->IPOptions().TTL, 64);
}

TEST_F(WindowIcmpComponent, StartUpSendsNothingWithIt) {
    TForm1& window = shownForm();
    window.FormCreate();
    const Ticmp* icmp = window.icmp1;
    // No lookup, no failed ping (Status), no answered one (the reply record).
    EXPECT_EQ(icmp->Phe(), nullptr);
    // Zero is also the value before any ping, so it proves only that none failed; the empty reply
    // record below covers an answered one.
    EXPECT_EQ(icmp->Status(), 0);
    ASSERT_NE(icmp->pIPEchoReply(), nullptr);
    EXPECT_EQ(icmp->pIPEchoReply()->Address, 0u);
    EXPECT_EQ(icmp->pIPEchoReply()->DataSize, 0);
}

TEST(WindowIcmpLifetime, GoesWithTheWindow) {
    TestApplication();
    ScriptedDialogs dialogs;
    QTemporaryDir folder;
    TForm1Setup setup;
    setup.dialogs = &dialogs;
    setup.appDirectory = folder.path() + QLatin1Char('/');
    auto window = std::make_unique<TForm1>(setup);
    // A QPointer turns null when its object is deleted, so it can be asked after the window has
    // gone.
    const QPointer<IcmpComponent> icmp = window->icmp1;
    ASSERT_FALSE(icmp.isNull());
    window.reset();
    EXPECT_TRUE(icmp.isNull());
}

} // namespace
} // namespace tarrowin::test
