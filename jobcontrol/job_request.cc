// The command text of a single job, read into a request.
#include "jobcontrol/job_request.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "writer/writer.h"

namespace jobcontrol {
namespace {

std::string Trimmed(std::string_view text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::string();
  size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

std::string UpperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The items of `text` separated by ';', each trimmed of blanks.
std::vector<std::string> SplitOnSemicolons(const std::string& text) {
  std::vector<std::string> items;
  if (text.empty()) return items;
  size_t from = 0;
  for (;;) {
    size_t cut = text.find(';', from);
    items.push_back(Trimmed(std::string_view(text).substr(
        from, cut == std::string::npos ? std::string::npos : cut - from)));
    if (cut == std::string::npos) break;
    from = cut + 1;
  }
  return items;
}

// The record length of item 4: digits only, not zero, within 32 bits.
bool ParseRecordLength(const std::string& item, int32_t* length) {
  if (item.find_first_not_of("0123456789") != std::string::npos) return false;
  int64_t value = 0;
  for (char c : item) {
    value = value * 10 + (c - '0');
    if (value > INT32_MAX) return false;
  }
  if (value == 0) return false;
  *length = static_cast<int32_t>(value);
  return true;
}

bool IsOneOf(const std::string& text, std::initializer_list<std::string_view> options) {
  for (std::string_view option : options)
    if (text == option) return true;
  return false;
}

// The options of the command text and the layouts they name.
constexpr struct {
  std::string_view option;
  writer::Layout layout;
} LayoutOptions[] = {
    {"/W", writer::Layout::Wrapped},      {"/U", writer::Layout::Unwrapped},
    {"/LS", writer::Layout::UnwrappedLf}, {"/M", writer::Layout::CrLfOnly},
    {"/L", writer::Layout::LfOnly},       {"/B", writer::Layout::Blocked},
    {"/BL", writer::Layout::BlockedLf},
};

bool FindLayout(std::string_view option, writer::Layout* layout) {
  for (const auto& known : LayoutOptions)
    if (known.option == option) {
      *layout = known.layout;
      return true;
    }
  return false;
}

JobRequest Refusal(std::vector<std::string> lines) {
  JobRequest request;
  request.refusal = std::move(lines);
  return request;
}

// Why an option, followed by a length item or not, cannot run; empty when
// it can, with *layout the layout it names.
std::string LayoutRefusal(const std::string& option, bool withLength, writer::Layout* layout) {
  const bool known = FindLayout(option, layout);
  const bool blocked = known && IsBlocked(*layout);
  if (withLength) {
    if (!blocked)
      return "Parameter four (blocked record length) used only when output option is "
             "'/B' or '/BL'";
  } else {
    if (blocked)
      return "Parameter four (blocked record length) required when output option is " + option;
    if (!known) return "Invalid output option '" + option + "'";
  }
  return std::string();
}

}  // namespace

std::vector<std::string> SplitCommandItems(const std::string& commandTail) {
  std::vector<std::string> items = SplitOnSemicolons(commandTail);
  if (items.size() > 2) items[2] = UpperCase(items[2]);
  return items;
}

JobRequest ParseJobRequest(const std::string& commandTail) {
  const std::vector<std::string> items = SplitCommandItems(commandTail);
  writer::Layout layout = writer::Layout::Unwrapped;
  switch (items.size()) {
    case 0: {
      JobRequest request = Refusal({"No Command Line Supplied."});
      request.showUsage = true;
      return request;
    }
    case 1:
      if (IsOneOf(UpperCase(Trimmed(commandTail)), {"/H", "-H", "/?", "-?"})) {
        JobRequest request;
        request.kind = JobRequest::Kind::Help;
        return request;
      }
      return Refusal({"When only one parameter suppled, must be help request /H, -H, /? or -?."});
    case 2:
      break;
    case 3:
    case 4:
      if (std::string refusal = LayoutRefusal(items[2], items.size() == 4, &layout);
          !refusal.empty())
        return Refusal({std::move(refusal)});
      break;
    default:
      return Refusal({"Command line '" + commandTail + "'",
                      "does not contain two, three or four items separated by ';'"});
  }
  JobRequest request;
  request.kind = JobRequest::Kind::Job;
  request.input = items[0];
  request.output = items[1];
  request.layout = layout;
  request.defaultLayout = items.size() == 2;
  if (items.size() == 4 && !ParseRecordLength(items[3], &request.recordLength))
    request.recordLength = 0;
  return request;
}

bool ParseLayoutOption(const std::string& text, writer::Layout* layout, int32_t* recordLength,
                       std::string* refusal) {
  std::string option = text.empty() ? "/U" : text;
  std::replace(option.begin(), option.end(), ':', ';');
  const std::vector<std::string> items = SplitOnSemicolons(option);
  if (items.size() > 2) {
    *refusal = "Invalid output option '" + text + "'";
    return false;
  }
  *refusal = LayoutRefusal(UpperCase(items[0]), items.size() == 2, layout);
  if (!refusal->empty()) return false;
  *recordLength = 0;
  if (items.size() == 2 && !ParseRecordLength(items[1], recordLength)) *recordLength = 0;
  if (IsBlocked(*layout) && *recordLength == 0) {
    *refusal = "Non-numeric or zero blocked record length in parameter four";
    return false;
  }
  return true;
}

}  // namespace jobcontrol
