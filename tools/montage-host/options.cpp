// Typed option values and their validators.
#include "options.h"

#include <charconv>
#include <cmath>
#include <istream>
#include <ostream>

#include "montage/host.h"

namespace cli {

namespace {

// The whole text must be the number: from_chars refuses leading spaces and '+', and a value out of
// int range gives an error. Empty or trailing text gives nothing.
std::optional<int> ParseInt(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Reads a word of `in` into `value` with `parse`; a word it refuses fails the stream.
template <class Value>
std::istream& ReadParsed(std::istream& in, Value& value, std::optional<Value> (*parse)(std::string_view)) {
  // Reads one whitespace-separated word. A refused word sets failbit and leaves `value` as it was.
  std::string text;
  in >> text;
  if (const std::optional<Value> parsed = parse(text)) {
    value = *parsed;
  } else {
    in.setstate(std::ios::failbit);
  }
  return in;
}

// A validator from a function that returns an error message, or nothing.
template <class Check>
CLI::Validator Validating(Check check) {
  // An empty return means the text is accepted. The empty description keeps help from adding text
  // for the check.
  return CLI::Validator([check](std::string& text) -> std::string { return check(text); }, "");
}

}  // namespace

// Splits at the first lowercase 'x': "1920x1080" gives 1920 and 1080, while "1920X1080", "x720"
// and "0x720" give nothing.
std::optional<Size> ParseSize(std::string_view text) {
  const std::size_t x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  const std::optional<int> width = ParseInt(text.substr(0, x));
  const std::optional<int> height = ParseInt(text.substr(x + 1));
  auto fits = [](const std::optional<int>& side) { return side && *side >= 1 && *side <= montage::kMaxFrameSide; };
  if (!fits(width) || !fits(height)) return std::nullopt;
  return Size{*width, *height};
}

std::istream& operator>>(std::istream& in, Size& size) { return ReadParsed(in, size, ParseSize); }

std::ostream& operator<<(std::ostream& out, const Size& size) { return out << size.width << 'x' << size.height; }

std::optional<SegmentOf> ParseSegmentOf(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::optional<int> index = ParseInt(text.substr(0, slash));
  const std::optional<int> count = ParseInt(text.substr(slash + 1));
  // "2/5" gives {2, 5}; "6/5" and "0/5" give nothing, and so does "1/0", since 1 > 0 also makes
  // count at least 1.
  if (!index || !count || *index < 1 || *index > *count) return std::nullopt;
  return SegmentOf{*index, *count};
}

std::istream& operator>>(std::istream& in, SegmentOf& segment) { return ReadParsed(in, segment, ParseSegmentOf); }

std::ostream& operator<<(std::ostream& out, const SegmentOf& segment) {
  return out << segment.index << '/' << segment.count;
}

std::optional<double> ParseFiniteNumber(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars accepts "inf" and "nan" text, which isfinite then refuses; "1e400" is out of range
  // and fails.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// from_chars rounds the decimal text once to the nearest double, which is the point of
// ExactNumber.
std::istream& operator>>(std::istream& in, ExactNumber& number) {
  return ReadParsed(in, number.value, ParseFiniteNumber);
}

std::ostream& operator<<(std::ostream& out, const ExactNumber& number) {
  return out << montage::FormatDouble(number.value);
}

const CLI::Validator kInputCount = Validating([](const std::string& text) -> std::string {
  const std::optional<int> value = ParseInt(text);
  // Bounds are checked after the parse, so "0", "-3" and "2.5" are all refused with the same
  // message.
  if (value && *value >= 1 && *value <= montage::kMaxInputs) return {};
  return "must be a whole number from 1 to " + std::to_string(montage::kMaxInputs) + ", not '" + text + "'";
});

const CLI::Validator kFiniteNumber = Validating([](const std::string& text) -> std::string {
  return ParseFiniteNumber(text) ? std::string() : "must be a finite number, not '" + text + "'";
});

const CLI::Validator kPositiveNumber = Validating([](const std::string& text) -> std::string {
  const std::optional<double> value = ParseFiniteNumber(text);
  return value && *value > 0 ? std::string() : "must be a number above 0, not '" + text + "'";
});

const CLI::Validator kFrameSize = Validating([](const std::string& text) -> std::string {
  if (ParseSize(text)) return {};
  return "must be WIDTHxHEIGHT with 1 to " + std::to_string(montage::kMaxFrameSide) + " pixels each, not '" + text +
         "'";
});

const CLI::Validator kSegmentOf = Validating([](const std::string& text) -> std::string {
  if (ParseSegmentOf(text)) return {};
  return "must be K/N, segment K of N with 1 <= K <= N, not '" + text + "'";
});

const CLI::Validator kNotAnOption = Validating([](const std::string& text) -> std::string {
  // A lone "-" is refused too.
  if (!text.starts_with('-')) return {};
  return "'" + text + "' is an option, not a file (a file whose name starts with '-' is given as ./" + text + ")";
});

void AddTemplateOptions(CLI::App& command, TemplateChoice& choice) {
  // Required and positional, so TEMPLATE comes from the first free argument of the command it is
  // added to.
  command.add_option("template", choice.name, "Template name (any case) or plug-in library file")
      ->required()
      ->type_name("TEMPLATE");
  command.add_option("--inputs", choice.inputs, "Number of inputs (default: the template's default input count)")
      ->check(kInputCount)
      ->type_name("N");
}

}  // namespace cli
