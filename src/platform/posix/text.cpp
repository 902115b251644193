// GBK conversion by iconv and character classes by ICU.
#include "platform/text.h"
#include "platform/native.h"

#include <cerrno>

#include <iconv.h>
#include <unicode/uchar.h>

namespace tabulor::platform {

namespace {

// One-shot iconv conversion; nullopt on any unconvertible or invalid input.
std::optional<std::string> convert(const char* to, const char* from, std::string_view in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  // A first guess only, 36 bytes for 10 of input; the E2BIG branch below doubles it when it proves
  // too small.
  out.resize(in.size() * 2 + 16);
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char* dst = out.data();
  size_t dst_left = out.size();
  bool ok = true;
  while (src_left > 0) {
    size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) {
        // iconv has already moved src and dst past what it converted, so the loop resumes from
        // there. The offset is taken before resize, which may move the buffer and leave dst
        // dangling.
        size_t used = static_cast<size_t>(dst - out.data());
        out.resize(out.size() * 2);
        dst = out.data() + used;
        dst_left = out.size() - used;
        continue;
      }
      // Either an invalid sequence or one cut short at the end of the input; nothing converted so
      // far is returned.
      ok = false;
      break;
    }
    if (r != 0) {  // irreversible conversions would silently change the text
      ok = false;
      break;
    }
  }
  iconv_close(cd);
  if (!ok) return std::nullopt;
  // dst stands just past the last byte written, so this cuts off the unused room.
  out.resize(static_cast<size_t>(dst - out.data()));
  return out;
}

}  // namespace

std::optional<std::string> utf8_to_gbk(std::string_view utf8) {
  // Checked here first, so what counts as valid UTF-8 does not depend on the iconv in use.
  if (!is_valid_utf8(utf8)) return std::nullopt;
  return convert("GBK", "UTF-8", utf8);
}

std::optional<std::string> gbk_to_utf8(std::string_view gbk) { return convert("UTF-8", "GBK", gbk); }

// Takes a Windows code page number. Those not in the switch are asked for by number, so 1252
// becomes "CP1252"; a name iconv does not know makes iconv_open fail, which gives nullopt.
std::optional<std::string> code_page_to_utf8(unsigned code_page, std::string_view bytes) {
  // iconv's names for the code pages that have no "CP<number>" name there.
  const char* name = nullptr;
  switch (code_page) {
    case 1200: name = "UTF-16LE"; break;
    case 1201: name = "UTF-16BE"; break;
    case 65001: name = "UTF-8"; break;
    case 54936: name = "GB18030"; break;
    case 20127: name = "ASCII"; break;
    case 28591: name = "ISO-8859-1"; break;
    case 10000: name = "MACINTOSH"; break;
    case 10007: name = "MAC-CYRILLIC"; break;
    case 10029: name = "MAC-CENTRALEUROPE"; break;
    default: break;
  }
  if (name) return convert("UTF-8", name, bytes);
  if (code_page >= 100000) return std::nullopt;
  const std::string cp_name = "CP" + std::to_string(code_page);
  return convert("UTF-8", cp_name.c_str(), bytes);
}

// Gives 0 to 9 for a decimal digit of any script and -1 for everything else: U+0663, the
// Arabic-Indic three, gives 3, while superscript two is not a decimal digit and gives -1.
int decimal_digit_value(char32_t cp) {
  if (cp >= U'0' && cp <= U'9') return static_cast<int>(cp - U'0');
  if (u_charType(static_cast<UChar32>(cp)) != U_DECIMAL_DIGIT_NUMBER) return -1;
  return u_charDigitValue(static_cast<UChar32>(cp));
}

bool is_letter(char32_t cp) { return u_isalpha(static_cast<UChar32>(cp)) && decimal_digit_value(cp) < 0; }

bool native::is_white_space(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)); }

}  // namespace tabulor::platform
