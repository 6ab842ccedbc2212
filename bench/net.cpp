// bench/net: lines through nb_socket::getline and bytes through
// nb_socket::write on a loopback TCP connection, each beside the plain
// blocking loop (read and split at LF, send) on the same kind of connection
// in the same run.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "foundation/nb_socket.h"

namespace {

// Keep this a multiple of 100. send_lines sends kLines / 100 blocks of 100 lines, while the item
// counts use kLines itself: 20050 would still send 20000 lines.
constexpr int kLines = 20000;
const std::string kLine = std::string(70, 'x') + "\r\n";
constexpr size_t kChunk = 64 * 1024;
constexpr size_t kBytes = 64 * 1024 * 1024;

// A connected loopback pair: first is the accepted end.
std::pair<int, int> loopback_pair() {
  int error = 0;
  // Port 0 lets the kernel pick a free port, which is read back below for the client. The backlog
  // lets connect finish before accept is called, so one thread can make both ends.
  int listener = open_tcp_listener(INADDR_LOOPBACK, 0, 1, error);
  uint32_t address = 0;
  uint16_t port = 0;
  local_socket_address(listener, address, port);
  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in peer = make_socket_address(INADDR_LOOPBACK, port);
  ::connect(client, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
  int accepted = ::accept(listener, nullptr, nullptr);
  ::close(listener);
  return {accepted, client};
}

// Runs on its own thread, since 200 blocks of 7200 bytes may outgrow the socket buffers and block
// until the other end reads. Shutting down the sending side gives the reader its end of stream;
// the caller still closes the descriptor.
void send_lines(int descriptor) {
  std::string block;
  for (int i = 0; i < 100; ++i) block += kLine;
  for (int i = 0; i < kLines / 100; ++i) ::send(descriptor, block.data(), block.size(), 0);
  ::shutdown(descriptor, SHUT_WR);
}

void BM_GetlineLines(benchmark::State& state) {
  for (auto _ : state) {
    auto [ours, theirs] = loopback_pair();
    std::thread writer(send_lines, theirs);
    nb_socket reader(ours, 1000);
    std::string line;
    int lines = 0;
    unsigned long timeout = 30;
    while (reader.getline(false, line, timeout) == tovel_success) ++lines;
    // The writer uses theirs until it returns, so the join has to come before the closes.
    writer.join();
    reader.close();
    ::close(ours);
    ::close(theirs);
    benchmark::DoNotOptimize(lines);
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}

// A line cut by the end of a read waits in buffer for the next one. A full read of 4097 bytes
// holds 56 lines of 72 bytes and leaves 65 bytes over.
void BM_BlockingReadSplitLines(benchmark::State& state) {
  for (auto _ : state) {
    auto [ours, theirs] = loopback_pair();
    std::thread writer(send_lines, theirs);
    std::string buffer, line;
    char block[4097];
    int lines = 0;
    for (;;) {
      ssize_t got = ::read(ours, block, sizeof block);
      if (got <= 0) break;
      buffer.append(block, static_cast<size_t>(got));
      size_t start = 0, end;
      while ((end = buffer.find('\n', start)) != std::string::npos) {
        line.assign(buffer, start, end - start);
        ++lines;
        start = end + 1;
      }
      // Erasing once per read, not once per line, moves the leftover bytes only once.
      buffer.erase(0, start);
    }
    writer.join();
    ::close(ours);
    ::close(theirs);
    benchmark::DoNotOptimize(lines);
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}

void drain(int descriptor) {
  char sink[kChunk];
  while (::read(descriptor, sink, sizeof sink) > 0) {
  }
}

void BM_NbSocketWrite(benchmark::State& state) {
  std::string chunk(kChunk, 'y');
  for (auto _ : state) {
    auto [ours, theirs] = loopback_pair();
    std::thread reader(drain, theirs);
    {
      nb_socket writer(ours, 1000);
      for (size_t sent = 0; sent < kBytes; sent += kChunk) {
        unsigned long timeout = 30;
        writer.write(chunk.data(), chunk.size(), timeout);
      }
    }
    ::shutdown(ours, SHUT_WR);
    // drain returns only at end of stream, so the shutdown must come first; the join then puts the
    // receiving of the last bytes inside the measured time.
    reader.join();
    ::close(ours);
    ::close(theirs);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBytes));
}

void BM_BlockingSend(benchmark::State& state) {
  std::string chunk(kChunk, 'y');
  for (auto _ : state) {
    auto [ours, theirs] = loopback_pair();
    std::thread reader(drain, theirs);
    for (size_t sent = 0; sent < kBytes; sent += kChunk) {
      // send may take less than offered: after 40000 of 65536 bytes, the next call offers the
      // remaining 25536.
      size_t done = 0;
      while (done < chunk.size()) done += static_cast<size_t>(::send(ours, chunk.data() + done, chunk.size() - done, 0));
    }
    ::shutdown(ours, SHUT_WR);
    reader.join();
    ::close(ours);
    ::close(theirs);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBytes));
}

// Wall time sets the rates, because the benchmark thread's CPU time would omit the peer thread's
// work and the blocked waits.
BENCHMARK(BM_GetlineLines)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlockingReadSplitLines)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NbSocketWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlockingSend)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
