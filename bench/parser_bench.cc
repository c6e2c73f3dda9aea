// GQL front-end throughput: tokens per second of the lexer and queries per second of the parser
// over a set of typical queries, then the time to parse one large query of OR-ed conditions at
// 1x, 2x and 4x its size (about 1 MB and 10,000 conditions at 1x), which must grow linearly.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "gql/lexer.h"
#include "gql/parser.h"

namespace {

using Clock = std::chrono::steady_clock;
using tessarn::gql::Lexer;
using tessarn::gql::Parser;
using tessarn::gql::TokenKind;

// Measures the GQL front end: tokens are counted once over a fixed query list, then kPasses passes
// over that list are timed for lexing alone and for full parsing. After that, one generated OR
// query is parsed at three sizes, and the cost per condition is reported. Each figure is the best
// of several repeats, and the results are folded into sink.
const std::vector<std::string> kQueries = {
    "MATCH (n:Person) RETURN n",
    "MATCH (n:Person) WHERE n.age > 30 AND n.city = 'Berlin' RETURN n.name, n.age ORDER BY n.age DESC LIMIT "
    "10",
    "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.name = $name RETURN b.name AS friend",
    "MATCH (a)-[r:WORKS_AT]->(c:Company {name: 'Acme'}) RETURN a, r, c",
    "MATCH (n:Person) RETURN n.city, count(n) AS people, avg(n.age) AS mean_age",
    "MATCH (a:Person) OPTIONAL MATCH (a)-[:OWNS]->(p:Pet) RETURN a.name, p.name",
    "MATCH (a)-[:R]->(b)<-[:S]-(c) WHERE a.x + b.y * 2 >= c.z - 1 OR NOT a.flag RETURN DISTINCT c SKIP 5 "
    "LIMIT 20",
    "MATCH (n) WITH n, n.score AS s WHERE s > 0.5 MATCH (n)-[:TAGGED]->(t) RETURN t.label",
    "MATCH (n:Doc) WHERE EXISTS { MATCH (n)-[:CITES]->(m:Doc) WHERE m.year < 2000 } RETURN n.title",
    "INSERT (p:Person {name: 'Zoë', age: 41, tags: ['a', 'b']})",
    "DELETE a, b, c",
    "CREATE NODE TYPE Person (name STRING NOT NULL, age INT, email STRING)",
};

// About 100 bytes per condition, so 10,000 conditions make about 1 MB.
std::string or_query(int conditions) {
  // Conditions are joined by " OR " only between them, so n conditions have n-1 ORs. %08d keeps
  // every condition the same length below 100,000,000, so the size grows in step with the count.
  std::string q = "MATCH (n:Record) WHERE ";
  for (int i = 0; i < conditions; ++i) {
    if (i) q += " OR ";
    char buf[128];
    std::snprintf(buf, sizeof buf,
                  "n.attribute_%d = 'value-%08d-padding-to-reach-about-one-hundred-bytes-xxxxxx'", i % 7, i);
    q += buf;
  }
  return q + " RETURN n";
}

template <typename F>
double best_seconds(int repeats, F&& f) {
  double best = 1e100;
  for (int r = 0; r < repeats; ++r) {
    auto start = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main() {
  // Lexer alone.
  size_t tokens_per_pass = 0;
  for (const std::string& q : kQueries) {
    Lexer lexer(q);
    while (lexer.next_token().kind != TokenKind::Eof) ++tokens_per_pass;
  }
  constexpr int kPasses = 20000;
  size_t sink = 0;
  double lex_s = best_seconds(3, [&] {
    for (int p = 0; p < kPasses; ++p) {
      for (const std::string& q : kQueries) {
        Lexer lexer(q);
        while (true) {
          auto t = lexer.next_token();
          sink += t.text.size();
          if (t.kind == TokenKind::Eof) break;
        }
      }
    }
  });
  std::printf("lexer:  %.2f M tokens/s (%zu tokens per pass of %zu queries)\n",
              tokens_per_pass * double(kPasses) / lex_s / 1e6, tokens_per_pass, kQueries.size());

  double parse_s = best_seconds(3, [&] {
    for (int p = 0; p < kPasses; ++p) {
      for (const std::string& q : kQueries) {
        auto r = Parser(q).parse();
        sink += r.ok();
      }
    }
  });
  double queries = double(kPasses) * kQueries.size();
  // The parser rate reuses the lexer's token count, since it reads the same text.
  std::printf("parser: %.0f k queries/s, %.2f M tokens/s\n", queries / parse_s / 1e3,
              tokens_per_pass * double(kPasses) / parse_s / 1e6);

  // One large query: linear growth expected.
  double base = 0;
  for (int factor : {1, 2, 4}) {
    // Builds 10,000, 20,000 and 40,000 conditions in turn.
    std::string q = or_query(10000 * factor);
    double s = best_seconds(7, [&] {
      auto r = Parser(q).parse();
      if (!r.ok()) std::printf("parse failed: %s\n", r.error().render().c_str());
      sink += r.ok();
    });
    // The 1x time is the base, so linear growth prints about 2x and 4x for the larger queries.
    if (factor == 1) base = s;
    std::printf(
        "OR query %dx: %d conditions, %.2f MB, parse %.2f ms (%.2fx the 1x time, %.2f us per condition)\n",
        factor, 10000 * factor, q.size() / 1e6, s * 1e3, s / base, s * 1e6 / (10000 * factor));
  }
  // Exits with 1 only if sink stayed 0.
  return sink == 0;  // keeps the work observable
}
