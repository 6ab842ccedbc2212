// The zero-wait readiness checks of the send loop: refused, pending and reset
// connections, through the selector and through the batch connect check, and
// the readable check of a socket with and without data waiting.
#include "net/socket_selector.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>

#include "foundation/nb_socket.h"
#include "tests/net/net_fixture.h"

namespace {

// Waits (bounded) until the refused connect has its error pending.
void let_the_refusal_arrive(int descriptor) {
  // The three results are never read: the wait itself is the point, so that the zero-wait checks
  // after it find a settled state. A finished connect ends the wait for writing as well, so the
  // helper also serves tests where nothing is refused.
  bool readable = false, writeable = false, error = false;
  nb_socket::poll_one(descriptor, nb_socket::poll_write, 5, readable, writeable, error);
}

TEST(SocketSelector, WithNothingAddedItPollsNothingAndAnswersFalse) {
  unsigned long capacity = 4;
  SocketSelector selector(capacity);
  selector.doSelectNow();
  // The capacity reserves room and adds no socket, so even low numbers, 0 among them, must not
  // match an unused place.
  for (int descriptor : {0, 1, 2, 3})
    EXPECT_FALSE(selector.IsReadable(descriptor) || selector.IsWriteable(descriptor) ||
                 selector.IsConnected(descriptor));
}

// The selector is asked before the batch check on the same socket, so its look must leave the
// refusal for the batch to find.
TEST(SocketSelector, ARefusedConnectIsReportedAndTheBatchMarksItFailed) {
  ClosedPort closed;
  const uint16_t port = closed.port;
  nb_socket client(1000);
  if (client.nb_connect(make_socket_address(INADDR_LOOPBACK, port)) != tovel_success)
    GTEST_SKIP() << "the refusal came at once, with no pending connect to check";
  let_the_refusal_arrive(client.descriptor());
  unsigned long capacity = 1;
  SocketSelector selector(capacity);
  selector.AddToCheckIsConnected(client.descriptor());
  selector.doSelectNow();
  // True although the connect was refused: this answer says that the attempt has ended, not how.
  // The batch check tells the outcome through the client's two flags.
  EXPECT_TRUE(selector.IsConnected(client.descriptor()));
  EXPECT_TRUE(nb_socket::is_connected_batch_using_select({&client}));
  EXPECT_TRUE(client.connect_failed_);
  EXPECT_FALSE(client.connected_);
}

// Success from nb_connect does not mean connected: here it is returned for an attempt that stays
// pending. The batch then answers false and leaves both flags false, which tells pending from
// failed.
TEST(SocketSelector, APendingConnectIsInNoListAndTheBatchChangesNothing) {
  FullListener full;
  nb_socket client(1000);
  ASSERT_EQ(client.nb_connect(make_socket_address(INADDR_LOOPBACK, full.port)), tovel_success);
  // Room for two, as the same descriptor is added once for each kind of check.
  unsigned long capacity = 2;
  SocketSelector selector(capacity);
  selector.AddToCheckIsConnected(client.descriptor());
  selector.AddToCheckIsWriteable(client.descriptor());
  selector.doSelectNow();
  EXPECT_FALSE(selector.IsConnected(client.descriptor()));
  EXPECT_FALSE(selector.IsWriteable(client.descriptor()));
  EXPECT_FALSE(nb_socket::is_connected_batch_using_select({&client}));
  EXPECT_FALSE(client.connected_ || client.connect_failed_);
}

TEST(SocketSelector, AFinishedConnectStandsInBothListsItWasAddedTo) {
  Listener listener;
  nb_socket client(1000);
  ASSERT_EQ(client.nb_connect(make_socket_address(INADDR_LOOPBACK, listener.port)), tovel_success);
  // No refusal comes here; the wait ends when the connect completes and the socket can be written.
  let_the_refusal_arrive(client.descriptor());
  unsigned long capacity = 2;
  SocketSelector selector(capacity);
  selector.AddToCheckIsWriteable(client.descriptor());
  selector.AddToCheckIsConnected(client.descriptor());
  selector.doSelectNow();
  EXPECT_TRUE(selector.IsWriteable(client.descriptor()));
  EXPECT_TRUE(selector.IsConnected(client.descriptor()));
  // False on two grounds: the socket was not added for reading, and the listener's side has sent
  // nothing.
  EXPECT_FALSE(selector.IsReadable(client.descriptor()));
  // A number that was not added gets a plain false.
  EXPECT_FALSE(selector.IsWriteable(client.descriptor() + 1000));
  EXPECT_TRUE(nb_socket::is_connected_batch_using_select({&client}));
  EXPECT_TRUE(client.connected_);
}

TEST(SocketSelector, AResetConnectionIsReportedWriteable) {
  Listener listener;
  nb_socket client(1000);
  unsigned long timeout = 5;
  ASSERT_EQ(client.connect(make_socket_address(INADDR_LOOPBACK, listener.port), timeout), tovel_success);
  int accepted = ::accept(listener.descriptor, nullptr, nullptr);
  ASSERT_GT(accepted, 0);
  // Lingering switched on with zero seconds makes close send a reset instead of an orderly end.
  // After an orderly close the client's socket would show no error, and the case would not be
  // tested.
  linger abort_on_close{1, 0};
  ::setsockopt(accepted, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  ::close(accepted);
  let_the_refusal_arrive(client.descriptor());
  std::set<int> readable, writeable, failed;
  ASSERT_EQ(nb_socket::poll_many({client.descriptor()}, nb_socket::poll_write, 0, readable, writeable, failed),
            tovel_success);
  // Proves the precondition: the poll files this socket under failed. The selector must still call
  // it writeable, in the sense that a write would return at once, with the error.
  EXPECT_EQ(failed.count(client.descriptor()), 1u);
  unsigned long capacity = 1;
  SocketSelector selector(capacity);
  selector.AddToCheckIsWriteable(client.descriptor());
  selector.doSelectNow();
  EXPECT_TRUE(selector.IsWriteable(client.descriptor()));
}

TEST(SocketSelector, ASocketIsReadableOnlyOnceDataWaitsAndOnlyWhenAddedForIt) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  unsigned long capacity = 2;
  // Guards the helper against polling pair[1] after it is closed, when the number no longer names
  // an open socket.
  bool peer_open = true;
  // Builds a new selector for each call, so no answer is carried over from an earlier poll.
  auto readable_now = [&](bool add_readable) {
    SocketSelector selector(capacity);
    if (add_readable) selector.AddToCheckIsReadable(pair[0]);
    if (peer_open) selector.AddToCheckIsWriteable(pair[1]);
    selector.doSelectNow();
    EXPECT_FALSE(selector.IsReadable(pair[1]));  // added for writing only
    return selector.IsReadable(pair[0]);
  };
  EXPECT_FALSE(readable_now(true));
  ASSERT_EQ(::write(pair[1], "x", 1), 1);
  EXPECT_TRUE(readable_now(true));
  // The byte is still unread, so the false answer comes from not adding the socket, not from a
  // lack of data.
  EXPECT_FALSE(readable_now(false));
  ::close(pair[1]);
  peer_open = false;
  char byte;
  // Takes out the waiting byte first; otherwise the last check would be true because of it and
  // would show nothing about the close.
  ASSERT_EQ(::read(pair[0], &byte, 1), 1);
  EXPECT_TRUE(readable_now(true));  // the peer's close reads as the end
  ::close(pair[0]);
}

}  // namespace
