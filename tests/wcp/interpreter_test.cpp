/*
 * Feeds script texts to the WCP interpreter and compares the exact bytes it sends back, then
 * checks the pieces around it. The table of programs runs through RunWcpWithFreshVariables, while
 * tests that need to look at variables call RunWcpInterpreter with maps they own. Later tests
 * replace the output object, call reduce directly with actions that throw, and look up token
 * names. An environment creates the process-wide objects before the first test. Tests that alter
 * the trace switch, moreStats or the cache pointers put them back themselves.
 */
#include "wcp/interpreter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/commandline.h"
#include "data/cache.h"
#include "dns/dns_cache.h"
#include "foundation/global.h"
#include "foundation/semaphores.h"
#include "wcp/subsystem_facade.h"
#include "wcp/wcp_server.h"
#include "wcp_grammar.hpp"

namespace {

// Creates the process-wide objects the interpreter's words reach, such as CommandLine for
// &StatsAll. Each is made when its pointer is still null, so one set up earlier in the same
// process is kept. There is no TearDown, so they live on after the tests.
class WcpEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!Semaphores) Semaphores = new tovel_Semaphores;
    if (!Global) Global = new tovel_Global;
    if (!CommandLine) CommandLine = new tovel_CommandLine;
  }
};
// Registered while statics are initialised, which is before RUN_ALL_TESTS. GoogleTest takes
// ownership of the object, so it must come from new and must not be deleted here.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new WcpEnvironment);

// One row of the table. The program and the output are std::string, since some rows hold a zero
// byte that would end a C string. The name becomes part of the test name, so it has to be unique
// and made of letters, digits and underscores.
struct ProgramCase {
  const char* name;
  std::string program;
  std::string output;
};

std::string run(const std::string& program) { return RunWcpWithFreshVariables(program); }

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ProgramCase. Without it a failing row would be shown as the raw bytes of the struct.
void PrintTo(const ProgramCase& program, std::ostream* out) { *out << program.name; }

class ProgramTable : public ::testing::TestWithParam<ProgramCase> {};

// The error text must be empty in every row, the rows with syntax errors included: such errors are
// reported in the output, through the grammar's error rule.
TEST_P(ProgramTable, GivesExactOutput) {
  std::string error;
  EXPECT_EQ(RunWcpWithFreshVariables(GetParam().program, &error), GetParam().output);
  EXPECT_EQ(error, "");
}

// Rows pass through two levels of escapes, the C++ literal and then the script's own: in
// four_backslashes the script holds four backslashes between the quotes and prints one. Counts are
// of elements present and not of the highest index, so $a[5] alone counts 1. Undefining an element
// moves the last one into its place: x, y, z without index 0 becomes z, y. chr(321) gives the same
// letter as chr(65), since 321 - 256 = 65. Rows with a zero byte pass an explicit length, without
// which std::string would stop at that byte.
const ProgramCase kPrograms[] = {
    // assignments, concatenation, statements and line ends
    {"assign_concat", "$x = \"a\"\n$y = $x . 'b' . \"c\"\nprint $y\n", "abc"},
    {"reassign", "$x = \"old\"\n$x = \"new\"\nprint($x)", "new"},
    {"unset_scalar_reads_empty", "print \"[\" . $nothing . \"]\"", "[]"},
    {"semicolons", "$a = \"1\"; print $a; print \"2\";", "12"},
    {"crlf_lines", "print \"a\"\r\nprint \"b\"\r\n", "ab"},
    {"no_separator_needed", "$a = \"1\" print $a", "1"},
    {"print_empty_sends_nothing", "print \"\"\nprint('')\nprint $none", ""},
    {"print_no_line_end", "print \"x\"", "x"},
    {"names_are_case_sensitive", "$a = \"low\"\n$A = \"up\"\nprint $a . $A", "lowup"},
    {"three_name_spaces", "$x = \"s\"\n$x[0] = \"a\"\n$x{\"k\"} = \"h\"\n$n = @x\nprint $x . $n . $x{\"k\"}",
     "s1h"},
    // the escaped literal, pass by pass
    {"escaped_quotes", "print \"\\\"a\\\"\"", "\"a\""},
    {"four_backslashes", "print \"\\\\\\\\\"", "\\"},
    {"backslash_backslash_n", "print \"\\\\n\"", "\\\n"},
    {"line_feed", "print \"a\\nb\"", "a\nb"},
    {"other_escape_stays", "print \"\\t\"", "\\t"},
    {"backslash_before_quote_pair", "print \"\\\\\\\"\"", "\\\""},
    {"raw_line_end_inside_literal", "print \"a\nb\"", "a\nb"},
    {"verbatim_literal", "print '\\\"\\n\\\\'", "\\\"\\n\\\\"},
    {"double_quote_inside_verbatim", "print 'say \"hi\"'", "say \"hi\""},
    {"empty_literals", "$a = \"\"\n$b = ''\nprint \"<\" . $a . $b . \">\"", "<>"},
    // arrays
    {"array_element", "$a[2] = \"x\"\nprint $a[2] . $a[7] . $b[0]", "x"},
    {"array_count", "$a[0] = \"x\"\n$a[1] = \"y\"\n$n = @a\nprint $n", "2"},
    {"absent_array_count", "$n = @none\nprint $n", "0"},
    {"sparse_assignment_count", "$a[5] = \"q\"\n$n = @a\nprint $n . $a[5]", "1q"},
    {"undef_element_moves_last", "$a[0] = \"x\"\n$a[1] = \"y\"\n$a[2] = \"z\"\nundef($a[0])\n"
                                 "print join(\",\", @a) . \" \" . $a[0] . $a[1]",
     "z,y zy"},
    {"undef_last_element", "$a[0] = \"x\"\n$a[1] = \"y\"\nundef($a[1])\n$n = @a\nprint $n . $a[0]", "1x"},
    {"undef_beyond_end", "$a[0] = \"x\"\n$a[1] = \"y\"\n$a[2] = \"z\"\nundef($a[5])\nprint join(\"\", @a)",
     "xyz"},
    {"undef_array", "$a[0] = \"x\"\nundef(@a)\n$n = @a\nprint $n", "0"},
    {"chop_array", "$a[0] = \"ab\"\n$a[1] = \"\"\n$a[2] = \"c\"\nchop(@a)\nprint join(\"|\", @a)", "a||"},
    // assocs
    {"assoc_entry", "$h{\"k\" . \"1\"} = \"v\"\nprint $h{\"k1\"} . $h{\"none\"} . $g{\"x\"}", "v"},
    {"keys_in_byte_order", "$h{\"b\"} = \"2\"\n$h{\"a\"} = \"1\"\n$h{\"B\"} = \"3\"\n@k = keys(%h)\n"
                           "print join(\" \", @k)",
     "B a b"},
    {"values_in_key_order", "$h{\"b\"} = \"2\"\n$h{\"a\"} = \"1\"\n$h{\"B\"} = \"3\"\n@v = values(%h)\n"
                            "print join(\" \", @v)",
     "3 1 2"},
    {"keys_replace_array", "$k[9] = \"old\"\n$h{\"a\"} = \"1\"\n@k = keys(%h)\n$n = @k\nprint $n . $k[0]", "1a"},
    {"count_of_keys", "$h{\"x\"} = \"1\"\n$h{\"y\"} = \"2\"\n$h{\"z\"} = \"3\"\n@k = keys(%h)\n$n = @k\nprint $n",
     "3"},
    {"undef_assoc_entry", "$h{\"a\"} = \"1\"\n$h{\"b\"} = \"2\"\nundef($h{\"a\"})\n@k = keys(%h)\n"
                          "print join(\",\", @k)",
     "b"},
    {"undef_assoc", "$h{\"a\"} = \"1\"\nundef(%h)\n@k = keys(%h)\n$n = @k\nprint $n", "0"},
    // scalar statements and expressions
    {"chop_scalar", "$s = \"abc\"\nchop($s)\nprint $s", "ab"},
    {"chop_one_char", "$s = \"a\"\nchop($s)\nprint \"[\" . $s . \"]\"", "[]"},
    {"chop_empty_and_absent", "$s = \"\"\nchop($s)\nchop($none)\nprint \"[\" . $s . $none . \"]\"", "[]"},
    {"undef_scalar", "$s = \"a\"\nundef($s)\nprint \"[\" . $s . \"]\"", "[]"},
    {"join_one_element", "$a[0] = \"only\"\nprint join(\", \", @a)", "only"},
    {"join_absent_array", "print \"[\" . join(\", \", @none) . \"]\"", "[]"},
    {"join_cuts_trailing_separator", "$a[0] = \"x\"\n$a[1] = \"y\"\nprint join(\", \", @a)", "x, y"},
    {"join_empty_separator", "$a[0] = \"x\"\n$a[1] = \"y\"\nprint join('', @a)", "xy"},
    {"length_of_named_scalar", "$s = \"abcd\"\nprint length('$s')", "4"},
    {"length_of_unknown_name", "print \"[\" . length('$none') . length(\"\") . \"]\"", "[]"},
    {"chr", "print chr(65) . chr(321)", "AA"},
    {"chr_zero_is_a_real_nul", "print \"a\" . chr(0) . \"b\"", std::string("a\0b", 3)},
    {"true_false", "print TRUE . FALSE", "TRUEFALSE"},
    // output words
    {"assert_eq_passes", "assert(\"a\" eq \"a\")", ""},
    {"assert_ne_passes", "assert(\"a\" ne \"b\")", ""},
    {"assert_eq_fails_and_goes_on", "\n\n\nassert(\"a\" eq \"b\")\nprint \"next\"",
     "500 Assertion failed at line 4: \"a\" eq \"b\"\r\nnext"},
    {"assert_ne_fails", "$x = \"v\"\nassert($x ne \"v\")", "500 Assertion failed at line 2: \"v\" ne \"v\"\r\n"},
    {"display_array", "$a[0] = \"x\"\n$a[1] = \"y\"\n&DisplayArray(@a)", "0: x\n1: y\n"},
    {"display_assoc", "$h{\"b\"} = \"2\"\n$h{\"a\"} = \"1\"\n&DisplayAssoc(%h)", "a: 1\nb: 2\n"},
    {"display_yields_empty", "$h{\"a\"} = \"1\"\n$r = &DisplayAssoc(%h)\nprint \"[\" . $r . \"]\"", "a: 1\n[]"},
    {"array2string", "$a[0] = \"x\"\n$a[1] = \"y\"\nprint &Array2String(@a)", "~~Vx~~Vy~~E\n"},
    {"array2string_empty", "print &Array2String(@none)", "~~E\n"},
    {"assoc2string", "$h{\"b\"} = \"2\"\n$h{\"a\"} = \"1\"\nprint &Assoc2String(%h)", "~~Ka~~V1~~Kb~~V2~~E\n"},
    {"assoc2string_empty", "print &Assoc2String(%none)", "~~E\n"},
    {"cookies", "&CookiePut(\"tc_a\", \"1\")\nprint &CookieGet(\"tc_a\")\n&CookieClear(\"tc_a\")\n"
                "print \"[\" . &CookieGet(\"tc_a\") . \"]\"",
     "1[]"},
    {"set_priority_bad_number", "$r = &SetPriority(\"6\")\nprint $err . \"[\" . $r . \"]\"",
     "Sorry, no priority known as: 6. Must be 1 to 5.[]"},
    {"set_priority_zero_text", "&SetPriority(\"abc\")\nprint $err", "Sorry, no priority known as: abc. Must be 1 to 5."},
    {"set_priority_keeps_err", "$err = \"before\"\n&SetPriority(\"1\")\nprint $err", "before"},
    {"set_concurrency", "$err = \"before\"\n$r = &SetConcurrency(\"4\")\nprint $err . \"[\" . $r . \"]\"", "before[]"},
    {"display_assoc_erases_err", "$err = \"x\"\n&DisplayAssoc(%none)\nprint \"[\" . $err . \"]\"", "[]"},
    {"array2string_keeps_err", "$err = \"x\"\n$s = &Array2String(@none)\nprint $err", "x"},
    {"target_shape_word_in_value_place", "$r = &ListAll()", "500 Syntax error at line 1\r\n"},
    {"word_that_does_nothing", "$err = \"x\"\n$r = &InMailAddrTo()\nprint $err . \"[\" . $r . \"]\"", "x[]"},
    // error paths
    {"syntax_error_on_line_3", "print \"1\"\nprint \"2\"\nprint (\nprint \"4\"\n",
     "12500 Syntax error at line 3\r\n"},
    {"invalid_command_goes_on", "print \"1\"\nfoo bar $x\nprint \"3\"", "1500 Invalid command at line 2: unknown word foo\r\n3"},
    {"invalid_character_goes_on", "#comment\nprint \"2\"", "500 Invalid command at line 1: unknown character #\r\n2"},
    {"invalid_word_rest_of_statement", "nope; print \"b\"", "500 Invalid command at line 1: unknown word nope\r\nb"},
    {"unknown_builtin_is_invalid", "&NoSuchWord()\nprint \"ok\"", "500 Invalid command at line 1: unknown built-in &NoSuchWord\r\nok"},
    // An unknown word inside a statement is the same invalid command, named,
    // wherever it stands; the rest of its statement is skipped and the run goes on.
    {"unknown_builtin_after_print", "print &GetVersoin() . \"\\n\"\nprint \"next\"",
     "500 Invalid command at line 1: unknown built-in &GetVersoin\r\nnext"},
    {"unknown_builtin_in_a_target", "%h = &ListAtribs('x'); print \"next\"",
     "500 Invalid command at line 1: unknown built-in &ListAtribs\r\nnext"},
    {"unknown_builtin_in_an_assignment", "$x = \"a\" . &Nope(\"b\")\nprint \"[\" . $x . \"]\"",
     "500 Invalid command at line 1: unknown built-in &Nope\r\n[]"},
    {"unknown_word_as_a_key", "$h{nokey} = 'v'\nprint 'ok'", "500 Invalid command at line 1: unknown word nokey\r\nok"},
    {"unknown_character_in_an_argument", "print (#)\nprint 'ok'", "500 Invalid command at line 1: unknown character #\r\nok"},
    {"lone_ampersand_is_a_character", "print & 'x'\nprint 'ok'", "500 Invalid command at line 1: unknown character &\r\nok"},
    {"unprintable_character_is_shown_by_code", "print \x01 'x'\nprint 'ok'",
     "500 Invalid command at line 1: unknown character \\x01\r\nok"},
    {"two_unknown_words_on_two_lines", "print &A1()\nprint &B2()\nprint 'ok'",
     "500 Invalid command at line 1: unknown built-in &A1\r\n500 Invalid command at line 2: unknown built-in &B2\r\nok"},
    // A known word where the grammar cannot take it is a syntax error: the run stops.
    {"known_word_out_of_place_stops", "print 'a'\nprint keys\nprint 'c'", "a500 Syntax error at line 2\r\n"},
    {"nul_ends_the_text", std::string("print \"a\"\n\0print \"b\"\n", 22), "a"},
    {"nul_inside_statement", std::string("print \"a\"\nprint \"b\0\"\n", 22), "a500 Syntax error at line 2\r\n"},
    {"unterminated_literal", "print \"1\"\nprint \"a", "1500 Syntax error at line 2\r\n"},
    {"literal_spans_lines", "print \"a\nprint \"b", "a\nprint 500 Invalid command at line 1: unknown word b\r\n"},
    {"plus_is_not_concatenation", "print \"a\" + \"b\"\nprint \"c\"", "a500 Syntax error at line 1\r\n"},
    {"number_is_not_an_expression", "$x = 5", "500 Syntax error at line 1\r\n"},
};

// Uses the row's name in place of its index, so a failure reads
// Wcp/ProgramTable.GivesExactOutput/chop_scalar and can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Wcp, ProgramTable, ::testing::ValuesIn(kPrograms),
                         [](const auto& info) { return std::string(info.param.name); });

// The maps belong to the caller and outlast a run, so the first run reads $in from them and the
// second prints the $out the first one left.
TEST(WcpRun, VariablesAreTheCallersAndSurviveTheRun) {
  wcp_string_output output;
  WcpScalars scalars{{"in", "given"}};
  WcpAssocs assocs;
  WcpArrays arrays;
  std::string error = "stale";
  EXPECT_EQ(RunWcpInterpreter("$out = $in . \"!\"\n$h{\"k\"} = \"v\"\n$a[3] = \"e\"", output, scalars,
                              assocs, arrays, error),
            tovel_success);
  EXPECT_EQ(error, "");
  EXPECT_EQ(scalars["out"], "given!");
  EXPECT_EQ(assocs["h"]["k"], "v");
  // Elements are keyed by index: setting index 3 alone gives size 1. The size is checked before
  // the lookup, because operator[] would add a missing entry.
  EXPECT_EQ(arrays["a"].size(), 1u);
  EXPECT_EQ(arrays["a"][3], "e");
  RunWcpInterpreter("print $out", output, scalars, assocs, arrays, error);
  EXPECT_EQ(output.text, "given!");
}

TEST(WcpRun, StatementsBeforeTheSyntaxErrorHaveRun) {
  wcp_string_output output;
  WcpScalars scalars;
  WcpAssocs assocs;
  WcpArrays arrays;
  std::string error;
  RunWcpInterpreter("$a = \"1\"\n$b = \"2\"\n$c = (\n$d = \"4\"", output, scalars, assocs, arrays, error);
  EXPECT_EQ(scalars["a"], "1");
  EXPECT_EQ(scalars["b"], "2");
  EXPECT_EQ(scalars.count("d"), 0u);
  EXPECT_EQ(output.text, "500 Syntax error at line 3\r\n");
  // The error rule reports in the output; the error text is for parses that
  // fail without it.
  EXPECT_EQ(error, "");
}

TEST(WcpRun, TimeIsSecondsSince1970) {
  // The system clock the interpreter reads: std::time may read a coarser one
  // that is still in the previous second.
  auto seconds_now = [] {
    return static_cast<long long>(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
  };
  // Two readings enclose the run, so the test holds even when the clock moves to the next second
  // in between: before <= value <= after.
  long long before = seconds_now();
  std::string value = run("print time");
  long long after = seconds_now();
  // Needed before the digit check, which an empty string would pass, and before std::stoll, which
  // throws on one.
  ASSERT_FALSE(value.empty());
  EXPECT_EQ(value.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_GE(std::stoll(value), before);
  EXPECT_LE(std::stoll(value), after);
}

TEST(WcpRun, CookiesAreSharedBetweenRunsAndStarClearsAll) {
  // Each run starts with fresh variables, so what the next run reads must come from a cookie store
  // outside them.
  run("&CookiePut(\"shared_a\", \"1\")\n&CookiePut(\"shared_b\", \"2\")");
  EXPECT_EQ(run("print &CookieGet(\"shared_a\") . &CookieGet(\"shared_b\")"), "12");
  run("&CookieClear(\"*\")");
  EXPECT_EQ(run("print \"[\" . &CookieGet(\"shared_a\") . &CookieGet(\"shared_b\") . \"]\""), "[]");
}

TEST(WcpRun, Assoc2StringOfALargeAssocIsInKeyOrder) {
  std::string program;
  std::string expected;
  // Two-digit numbers keep byte order and counting order alike; with k9 in the set, k10 would sort
  // before it and expected could not be built in the same loop order.
  for (int n = 10; n < 40; ++n) {
    program += "$h{\"k" + std::to_string(n) + "\"} = \"v" + std::to_string(n) + "\"\n";
    expected += "~~Kk" + std::to_string(n) + "~~Vv" + std::to_string(n);
  }
  EXPECT_EQ(run(program + "print &Assoc2String(%h)"), expected + "~~E\n");
}

TEST(WcpRun, ServerWords) {
  EXPECT_EQ(run("print &GetVersion()"), "Tovel Pendrake LINUX version 4.1.2");
  EXPECT_EQ(run("$err = \"kept\"\nprint &IdReset() . $err"), "TRUEkept");
  std::string address = run("print &FirstTcpip()");
  EXPECT_EQ(address.find_first_not_of("0123456789."), std::string::npos) << address;
  EXPECT_EQ(run("print &StatsMailSend()"), StatsMailThroughput());
}

TEST(WcpRun, StatsAllEndsAfterTheProfileLineWithoutMoreStats) {
  CommandLine->moreStats = 0;
  std::string report = run("print &StatsAll()");
  EXPECT_EQ(report, WcpStatisticsReport(false));
  EXPECT_EQ(report.rfind("Tovel Pendrake LINUX version 4.1.2 - ", 0), 0u);
  // The last two texts are the incoming statistics and the (empty) profile.
  std::string tail = StatsIncoming() + "\n" + StatsProfile() + "\n";
  // Guards the subtraction below: the sizes are unsigned, and with a report shorter than the tail
  // it would wrap to a huge position and make substr throw.
  ASSERT_GE(report.size(), tail.size());
  EXPECT_EQ(report.substr(report.size() - tail.size()), tail);
  EXPECT_EQ(report.find("Open tables: "), std::string::npos);
  // Switched on for one run and off again before the checks, because other tests share
  // CommandLine.
  CommandLine->moreStats = 1;
  std::string more = run("print &StatsAll()");
  CommandLine->moreStats = 0;
  EXPECT_NE(more.find("Open tables: \n"), std::string::npos);
  // The longer report has to be the short one with text added at its end, which also requires the
  // figures to stay the same between the two runs.
  EXPECT_EQ(more.rfind(report, 0), 0u);
}

TEST(WcpRun, WithoutItsCachesTheReportShowsThemEmpty) {
  tovel_Cache* const server_cache = Cache;
  tovel_DnsCache* const dns_cache = DnsCache;
  Cache = nullptr;
  DnsCache = nullptr;
  const std::string server = StatsServerCache(), dns = StatsDnsCache();
  // Restored before the checks, so the following tests see the former caches whatever the checks
  // find.
  Cache = server_cache;
  DnsCache = dns_cache;
  EXPECT_EQ(server.rfind("Tovel Cache stats:\n* List-Site-Lookup cache: ", 0), 0u) << server;
  EXPECT_NE(dns.find("DNS mx cache items:  0\n"), std::string::npos) << dns;
  EXPECT_NE(dns.find("DNS cache hits: 0  \n"), std::string::npos) << dns;
}

TEST(WcpRun, RunsOnManyThreadsAtOnceKeepTheirOwnVariables) {
  constexpr int kThreads = 8;
  constexpr int kRuns = 40;
  // One slot per thread, sized before the threads start: each thread writes its own element, so no
  // lock is needed as long as the vector isn't resized.
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      std::string me = std::to_string(t);
      for (int n = 0; n < kRuns; ++n) {
        std::string program = "$a[0] = \"" + me + "\"\n$h{\"k\"} = $a[0] . \"-\"\n"
                              "&CookiePut(\"thread" + me + "\", \"" + me + "\")\n"
                              "print $h{\"k\"} . &CookieGet(\"thread" + me + "\")\nbad\n";
        std::string output = run(program);
        std::string expected = me + "-" + me + "500 Invalid command at line 5: unknown word bad\r\n";
        if (output != expected) failures[t] = output;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << t;
}

TEST(WcpOutput, UnconnectedOutputGoesToStandardOutputUntraced) {
  // Tracing is on to show that an output without a connection isn't traced: its text appears once,
  // with no "WCP --> " before it.
  tvl_WcpServer::ENABLE_WCP_CONSOLE_TRACE = true;
  wcp_output output;
  WcpScalars scalars;
  WcpAssocs assocs;
  WcpArrays arrays;
  std::string error;
  ::testing::internal::CaptureStdout();
  RunWcpInterpreter("print \"to stdout\" . chr(0)", output, scalars, assocs, arrays, error);
  std::string written = ::testing::internal::GetCapturedStdout();
  tvl_WcpServer::ENABLE_WCP_CONSOLE_TRACE = false;
  EXPECT_EQ(written, std::string("to stdout\0", 10));
}

// Reports itself as connected and keeps what is written, so a test sees the text and the time
// limit passed with it. Returning true tells the caller the write succeeded.
class connected_output : public wcp_output {
 public:
  bool connected() const override { return true; }
  bool write(const std::string& piece, uint32_t timeout_seconds) override {
    text += piece;
    timeout = timeout_seconds;
    return true;
  }
  std::string text;
  uint32_t timeout = 0;
};

TEST(WcpOutput, ConnectedOutputIsWrittenWithTheTimeLimitAndTraced) {
  connected_output output;
  WcpScalars scalars;
  WcpAssocs assocs;
  WcpArrays arrays;
  std::string error;
  tvl_WcpServer::ENABLE_WCP_CONSOLE_TRACE = true;
  ::testing::internal::CaptureStdout();
  RunWcpInterpreter("print \"hello\"", output, scalars, assocs, arrays, error);
  std::string console = ::testing::internal::GetCapturedStdout();
  tvl_WcpServer::ENABLE_WCP_CONSOLE_TRACE = false;
  EXPECT_EQ(output.text, "hello");
  EXPECT_EQ(output.timeout, 300u);
  // The text goes to the connection and the trace to standard output; the trace adds a prefix and
  // a line feed that the connection doesn't get.
  EXPECT_EQ(console, "WCP --> hello\n");
}

TEST(WcpReduce, AnExceptionInAnActionGivesAnEmptyValue) {
  wcp_string_output output;
  WcpScalars scalars;
  WcpAssocs assocs;
  WcpArrays arrays;
  // The program is empty because nothing is parsed here: reduce is called by hand, with an action
  // and the tokens it works on.
  WCPYaccClass wcp("", output, scalars, assocs, arrays);
  WCPYaccStackElement token{"$x", ""};
  ::testing::internal::CaptureStderr();
  WCPYaccStackElement result = wcp.reduce(
      [](WCPYaccClass& run) {
        // Sets a value before the throw, so the empty result below shows that a half-finished
        // value is dropped.
        run.SetCurrentString("partial");
        throw std::runtime_error("boom");
      },
      {&token});
  std::string unknown = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result.value, "");
  EXPECT_EQ(unknown, "Unknown exception in WCPYaccClass::reduce\n");
  ::testing::internal::CaptureStderr();
  // std::system_error derives from std::runtime_error, yet it has to reach the toolkit message and
  // not the unknown one, so its handler must come ahead of any broader one.
  result = wcp.reduce([](WCPYaccClass&) { throw std::system_error(EBADF, std::generic_category(), "io"); },
                      {&token});
  std::string toolkit = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result.value, "");
  EXPECT_EQ(toolkit.rfind("WCP toolkit exception: \nio", 0), 0u) << toolkit;
  // The run goes on: the next reduce works as usual.
  result = wcp.reduce(&WCPYaccClass::VariableSubst, {&token});
  // The interpreter works on the caller's map and keeps no copy, so a value set between two
  // reductions is seen by the second.
  scalars["x"] = "later";
  result = wcp.reduce(&WCPYaccClass::VariableSubst, {&token});
  EXPECT_EQ(result.value, "later");
}

TEST(WcpTokens, NamesFollowTheParserTokens) {
  using token = wcp_grammar::WcpParser::token;
  struct Expected {
    int code;
    const char* name;
  };
  const Expected expected[] = {
      {token::YYerror, "error"},           {token::T_CarriageReturn, "CarriageReturn"},
      {token::T_COMMA, ","},               {token::T_DOT, "."},
      {token::T_SEMICOLON, ";"},           {token::T_PLUS, "+"},
      {token::T_ASSIGN, "="},              {token::T_RBRACKET, "]"},
      {token::T_TRUE, "TRUE"},             {token::T_chr, "chr"},
      {token::T_ARRAY, "@array"},          {token::T_ASSOC, "%assoc"},
      {token::T_VARIABLE, "$variable"},    {token::T_NUMBER, "Number"},
      {token::T_STRINGstart2, "STRINGstart2"}, {token::T_STRINGstart, "STRINGstart"},
      {token::W_Assoc2String, "&Assoc2String"}, {token::W_SetConcurrency, "&SetConcurrency"},
      {token::W_ConfigCreate, "&ConfigCreate"}, {token::W_MessageSearchText, "&MessageSearchText"},
      {token::W_TopicAllLogo, "&TopicAllLogo"}, {token::T_STRINGliteral, "STRINGliteral"},
      {token::T_STRINGend2, "STRINGend2"},
  };
  for (const auto& [code, name] : expected)
    EXPECT_STREQ(WCPLexClass::tokenToConstChar(WCPLexClass::tokenNumberOfCode(code)), name) << code;
  EXPECT_STREQ(WCPLexClass::tokenToConstChar(-1), "eof");
  EXPECT_STREQ(WCPLexClass::tokenToConstChar(-2), "%error");
  EXPECT_STREQ(WCPLexClass::tokenToConstChar(WCPLexClass::tokenNumberOfCode(token::T_INVALID)),
               "SSLexTokenNotFound");
  EXPECT_STREQ(WCPLexClass::tokenToConstChar(100000), "SSLexTokenNotFound");
  // The sum is 242 - 1 = 241, so T_STRINGend2 has to hold number 241. A token numbered ahead of it
  // shifts this number, and the sum has to change with it.
  EXPECT_EQ(WCPLexClass::tokenNumberOfCode(token::T_STRINGend2), 4 + 34 + 9 + 189 + 5 + 1 - 1);
  EXPECT_EQ(WCPLexClass::codeOfWord("print"), token::T_print);
  EXPECT_EQ(WCPLexClass::codeOfWord("&GetVersion"), token::W_GetVersion);
  // 0 means no such word. The lookup is case-sensitive, and $variable is a token's display name,
  // not a word of the language.
  EXPECT_EQ(WCPLexClass::codeOfWord("Print"), 0);
  EXPECT_EQ(WCPLexClass::codeOfWord("$variable"), 0);
}

}  // namespace
