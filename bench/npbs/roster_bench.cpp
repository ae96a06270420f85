// Reading a roster answer into records and writing its JSON, against a plain
// memchr pass over the same bytes as the one-pass limit. Heap use is counted
// by replacing operator new, so the peak covers exactly what the parse and
// the writer hold on top of the answer.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <ostream>
#include <streambuf>
#include <string>

#include "base/json_writer.h"
#include "base/log.h"
#include "npbs/areas/roster.h"

namespace {

std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void noteAlloc(void* p) {
  if (p == nullptr) return;
  std::size_t now = g_live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}
void noteFree(void* p) {
  if (p != nullptr) g_live.fetch_sub(malloc_usable_size(p));
}

}  // namespace

[[gnu::noinline]] void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  noteAlloc(p);
  return p;
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
  noteFree(p);
  std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
  noteFree(p);
  std::free(p);
}

namespace corvane::npbs {
namespace {

// Discards the parser's row-count line.
class NullBuf : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};
NullBuf g_null_buf;
std::ostream g_null(&g_null_buf);

// A roster answer as the portal sends it: one line per element, the seven
// columns read plus the others the screen shows, about 500 bytes a row.
const std::string& answer(std::int64_t rows) {
  static std::map<std::int64_t, std::string> cache;
  auto it = cache.find(rows);
  if (it != cache.end()) return it->second;
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Root "
      "xmlns=\"http://www.nexacroplatform.com/platform/dataset\">\n<Parameters>\n"
      "<Parameter id=\"ErrorCode\" type=\"string\">0</Parameter>\n</Parameters>\n"
      "<Dataset id=\"ds_cncrList\">\n<ColumnInfo>\n</ColumnInfo>\n<Rows>\n";
  s.reserve(static_cast<std::size_t>(rows) * 520 + 512);
  for (std::int64_t i = 0; i < rows; ++i) {
    s += "<Row>\n<Col id=\"ADMIN_SYM\">12345678901</Col>\n";
    s += "<Col id=\"LTC_MGMT_NO\">L" + std::to_string(1000000000 + i) + "</Col>\n";
    s += "<Col id=\"FNM\">김하늘" + std::to_string(i % 97) + "</Col>\n";
    s += "<Col id=\"BDAY\">19" + std::to_string(30 + i % 60) + "0105</Col>\n";
    s += "<Col id=\"SEX_CD\">F</Col>\n";
    s += "<Col id=\"LTC_RCGT_GRADE_CD\">" + std::to_string(1 + i % 5) + "</Col>\n";
    s += "<Col id=\"LTCP_CLSFC_CD\">00" + std::to_string(1 + i % 7) + "</Col>\n";
    s += "<Col id=\"RCGT_VALID_TERM\">2024.01.01 ~ 2026.12.31</Col>\n";
    s += "<Col id=\"CTR_TERM\">2025.03.01 ~ 2025.12.31</Col>\n";
    s += "<Col id=\"ADDR\">서울특별시 강남구 테헤란로 " + std::to_string(i % 500) +
         "길 &amp; 요양원</Col>\n";
    s += "<Col id=\"TEL_NO\">010-1234-5678</Col>\n";
    s += "<Col id=\"RMK\"></Col>\n</Row>\n";
  }
  s += "</Rows>\n</Dataset>\n</Root>";
  return cache.emplace(rows, std::move(s)).first->second;
}

void setBytes(benchmark::State& state, const std::string& text) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.counters["answer_MB"] = static_cast<double>(text.size()) / 1e6;
}

void BM_Memchr(benchmark::State& state) {
  const std::string& text = answer(state.range(0));
  for (auto _ : state) {
    std::size_t count = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    while ((p = static_cast<const char*>(std::memchr(p, '<', end - p))) != nullptr) {
      ++count;
      ++p;
    }
    benchmark::DoNotOptimize(count);
  }
  setBytes(state, text);
}

void BM_ParseBeneficiaryXML(benchmark::State& state) {
  const std::string& text = answer(state.range(0));
  log::setSink(&g_null);
  for (auto _ : state) {
    auto list = ParseBeneficiaryXML(text);
    benchmark::DoNotOptimize(list.data());
  }
  log::setSink(nullptr);
  setBytes(state, text);
}

void BM_WriteJson(benchmark::State& state) {
  const std::string& text = answer(state.range(0));
  log::setSink(&g_null);
  auto list = ParseBeneficiaryXML(text);
  log::setSink(nullptr);
  std::size_t json_size = 0;
  for (auto _ : state) {
    std::string out;
    JsonWriter w(out);
    w.beginArray();
    for (const Beneficiary& b : list) writeRecord(w, b);
    w.endArray();
    json_size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  setBytes(state, text);
  state.counters["json_MB"] = static_cast<double>(json_size) / 1e6;
}

// Parse and write together, with the heap peak above the answer itself.
void BM_ParseAndWrite(benchmark::State& state) {
  const std::string& text = answer(state.range(0));
  log::setSink(&g_null);
  double peak_ratio = 0;
  for (auto _ : state) {
    const std::size_t base = g_live.load();
    g_peak.store(base);
    auto list = ParseBeneficiaryXML(text);
    std::string out;
    if (state.range(1) != 0) out.reserve(text.size() * 3 / 5);  // about the JSON's size
    JsonWriter w(out);
    w.beginArray();
    for (const Beneficiary& b : list) writeRecord(w, b);
    w.endArray();
    benchmark::DoNotOptimize(out.data());
    peak_ratio = static_cast<double>(g_peak.load() - base) / static_cast<double>(text.size());
  }
  log::setSink(nullptr);
  setBytes(state, text);
  // heap held at the peak on top of the answer, in answers
  state.counters["peak_extra_x_answer"] = peak_ratio;
}

BENCHMARK(BM_Memchr)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseBeneficiaryXML)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteJson)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
// second argument: 1 reserves the output up front, as a writer that knows
// the answer's size can
BENCHMARK(BM_ParseAndWrite)
    ->Args({1000, 0})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::npbs
