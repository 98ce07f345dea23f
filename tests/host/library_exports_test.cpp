// The host libraries export their API and nothing else: every symbol in their dynamic
// symbol tables is a montage:: name (or the type information and virtual tables of a
// montage:: class). Private dependencies (the JSON library, the standard library's
// templates) and montage::detail stay inside.
#include <cxxabi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "montage/validate.h"

namespace {

std::string Demangled(const std::string& symbol) {
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status),
                                                         &std::free);
  return status == 0 ? std::string(name.get()) : symbol;
}

bool IsApi(const std::string& name) {
  for (const std::string_view prefix : {"montage::", "typeinfo for montage::", "typeinfo name for montage::",
                                        "vtable for montage::", "non-virtual thunk to montage::"}) {
    if (name.starts_with(prefix)) return !name.starts_with("montage::detail::");
  }
  return false;
}

TEST(HostLibraries, ExportOnlyTheirMontageApi) {
  for (const char* library : {MONTAGE_HOST_LIBRARIES}) {
    SCOPED_TRACE(library);
    const std::vector<std::string> symbols = montage::ExportedSymbols(library);
    std::vector<std::string> api;
    std::vector<std::string> other;
    for (const std::string& symbol : symbols) (IsApi(Demangled(symbol)) ? api : other).push_back(Demangled(symbol));
    EXPECT_FALSE(api.empty());
    EXPECT_TRUE(other.empty()) << other.size() << " exported symbols outside the API, the first: " << other.front();
  }
}

}  // namespace
