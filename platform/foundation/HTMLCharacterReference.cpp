/*
 * Recognises an HTML character reference at the start of a text and works out which character to
 * display for it. These are two steps: reading reports the value, the number of bytes taken and
 * whether a semicolon closed the reference, and the display step then replaces numbers that cannot
 * be shown as written. Named references are found through an index sorted by name, built on first
 * use from a table ordered by code point. Text that is no reference gives nullopt.
 */
#include "platform/foundation/HTMLCharacterReference.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <vector>

namespace platform {

namespace {

// Ordered by code point, and each entry keeps its "&" and ";", which the name index strips by
// position. A new name longer than kLongestReferenceName needs that constant raised too, or the
// reader cannot match it.
constexpr HTMLNamedReference kHTMLNamedReferences[] = {
    {"&quot;", 34},      {"&amp;", 38},      {"&apos;", 39},      {"&lt;", 60},
    {"&gt;", 62},        {"&nbsp;", 160},    {"&iexcl;", 161},    {"&cent;", 162},
    {"&pound;", 163},    {"&curren;", 164},  {"&yen;", 165},      {"&brvbar;", 166},
    {"&sect;", 167},     {"&uml;", 168},     {"&copy;", 169},     {"&ordf;", 170},
    {"&laquo;", 171},    {"&not;", 172},     {"&shy;", 173},      {"&reg;", 174},
    {"&macr;", 175},     {"&deg;", 176},     {"&plusmn;", 177},   {"&sup2;", 178},
    {"&sup3;", 179},     {"&acute;", 180},   {"&micro;", 181},    {"&para;", 182},
    {"&middot;", 183},   {"&cedil;", 184},   {"&sup1;", 185},     {"&ordm;", 186},
    {"&raquo;", 187},    {"&frac14;", 188},  {"&frac12;", 189},   {"&frac34;", 190},
    {"&iquest;", 191},   {"&Agrave;", 192},  {"&Aacute;", 193},   {"&Acirc;", 194},
    {"&Atilde;", 195},   {"&Auml;", 196},    {"&Aring;", 197},    {"&AElig;", 198},
    {"&Ccedil;", 199},   {"&Egrave;", 200},  {"&Eacute;", 201},   {"&Ecirc;", 202},
    {"&Euml;", 203},     {"&Igrave;", 204},  {"&Iacute;", 205},   {"&Icirc;", 206},
    {"&Iuml;", 207},     {"&ETH;", 208},     {"&Ntilde;", 209},   {"&Ograve;", 210},
    {"&Oacute;", 211},   {"&Ocirc;", 212},   {"&Otilde;", 213},   {"&Ouml;", 214},
    {"&times;", 215},    {"&Oslash;", 216},  {"&Ugrave;", 217},   {"&Uacute;", 218},
    {"&Ucirc;", 219},    {"&Uuml;", 220},    {"&Yacute;", 221},   {"&THORN;", 222},
    {"&szlig;", 223},    {"&agrave;", 224},  {"&aacute;", 225},   {"&acirc;", 226},
    {"&atilde;", 227},   {"&auml;", 228},    {"&aring;", 229},    {"&aelig;", 230},
    {"&ccedil;", 231},   {"&egrave;", 232},  {"&eacute;", 233},   {"&ecirc;", 234},
    {"&euml;", 235},     {"&igrave;", 236},  {"&iacute;", 237},   {"&icirc;", 238},
    {"&iuml;", 239},     {"&eth;", 240},     {"&ntilde;", 241},   {"&ograve;", 242},
    {"&oacute;", 243},   {"&ocirc;", 244},   {"&otilde;", 245},   {"&ouml;", 246},
    {"&divide;", 247},   {"&oslash;", 248},  {"&ugrave;", 249},   {"&uacute;", 250},
    {"&ucirc;", 251},    {"&uuml;", 252},    {"&yacute;", 253},   {"&thorn;", 254},
    {"&yuml;", 255},     {"&OElig;", 338},   {"&oelig;", 339},    {"&Scaron;", 352},
    {"&scaron;", 353},   {"&Yuml;", 376},    {"&fnof;", 402},     {"&circ;", 710},
    {"&tilde;", 732},    {"&Alpha;", 913},   {"&Beta;", 914},     {"&Gamma;", 915},
    {"&Delta;", 916},    {"&Epsilon;", 917}, {"&Zeta;", 918},     {"&Eta;", 919},
    {"&Theta;", 920},    {"&Iota;", 921},    {"&Kappa;", 922},    {"&Lambda;", 923},
    {"&Mu;", 924},       {"&Nu;", 925},      {"&Xi;", 926},       {"&Omicron;", 927},
    {"&Pi;", 928},       {"&Rho;", 929},     {"&Sigma;", 931},    {"&Tau;", 932},
    {"&Upsilon;", 933},  {"&Phi;", 934},     {"&Chi;", 935},      {"&Psi;", 936},
    {"&Omega;", 937},    {"&alpha;", 945},   {"&beta;", 946},     {"&gamma;", 947},
    {"&delta;", 948},    {"&epsilon;", 949}, {"&zeta;", 950},     {"&eta;", 951},
    {"&theta;", 952},    {"&iota;", 953},    {"&kappa;", 954},    {"&lambda;", 955},
    {"&mu;", 956},       {"&nu;", 957},      {"&xi;", 958},       {"&omicron;", 959},
    {"&pi;", 960},       {"&rho;", 961},     {"&sigmaf;", 962},   {"&sigma;", 963},
    {"&tau;", 964},      {"&upsilon;", 965}, {"&phi;", 966},      {"&chi;", 967},
    {"&psi;", 968},      {"&omega;", 969},   {"&thetasym;", 977}, {"&upsih;", 978},
    {"&piv;", 982},      {"&ensp;", 8194},   {"&emsp;", 8195},    {"&thinsp;", 8201},
    {"&zwnj;", 8204},    {"&zwj;", 8205},    {"&lrm;", 8206},     {"&rlm;", 8207},
    {"&ndash;", 8211},   {"&mdash;", 8212},  {"&lsquo;", 8216},   {"&rsquo;", 8217},
    {"&sbquo;", 8218},   {"&ldquo;", 8220},  {"&rdquo;", 8221},   {"&bdquo;", 8222},
    {"&dagger;", 8224},  {"&Dagger;", 8225}, {"&bull;", 8226},    {"&hellip;", 8230},
    {"&permil;", 8240},  {"&prime;", 8242},  {"&Prime;", 8243},   {"&lsaquo;", 8249},
    {"&rsaquo;", 8250},  {"&oline;", 8254},  {"&frasl;", 8260},   {"&euro;", 8364},
    {"&image;", 8465},   {"&weierp;", 8472}, {"&real;", 8476},    {"&trade;", 8482},
    {"&alefsym;", 8501}, {"&larr;", 8592},   {"&uarr;", 8593},    {"&rarr;", 8594},
    {"&darr;", 8595},    {"&harr;", 8596},   {"&crarr;", 8629},   {"&lArr;", 8656},
    {"&uArr;", 8657},    {"&rArr;", 8658},   {"&dArr;", 8659},    {"&hArr;", 8660},
    {"&forall;", 8704},  {"&part;", 8706},   {"&exist;", 8707},   {"&empty;", 8709},
    {"&nabla;", 8711},   {"&isin;", 8712},   {"&notin;", 8713},   {"&ni;", 8715},
    {"&prod;", 8719},    {"&sum;", 8721},    {"&minus;", 8722},   {"&lowast;", 8727},
    {"&radic;", 8730},   {"&prop;", 8733},   {"&infin;", 8734},   {"&ang;", 8736},
    {"&and;", 8743},     {"&or;", 8744},     {"&cap;", 8745},     {"&cup;", 8746},
    {"&int;", 8747},     {"&there4;", 8756}, {"&sim;", 8764},     {"&cong;", 8773},
    {"&asymp;", 8776},   {"&ne;", 8800},     {"&equiv;", 8801},   {"&le;", 8804},
    {"&ge;", 8805},      {"&sub;", 8834},    {"&sup;", 8835},     {"&nsub;", 8836},
    {"&sube;", 8838},    {"&supe;", 8839},   {"&oplus;", 8853},   {"&otimes;", 8855},
    {"&perp;", 8869},    {"&sdot;", 8901},   {"&lceil;", 8968},   {"&rceil;", 8969},
    {"&lfloor;", 8970},  {"&rfloor;", 8971}, {"&lang;", 9001},    {"&rang;", 9002},
    {"&loz;", 9674},     {"&spades;", 9824}, {"&clubs;", 9827},   {"&hearts;", 9829},
    {"&diams;", 9830},
};

// The longest name of the table, "thetasym".
constexpr std::size_t kLongestReferenceName = 8;

// What windows-1252 makes of the bytes 0x80 to 0x9F; 0 where it leaves the byte as it is.
constexpr char16_t kWindows1252C1[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// An entry of the name index. The name is a view into the table's own text, which lasts as long as
// the program.
struct NamedReferenceByName {
  std::string_view name;  // without "&" and ";"
  char16_t character;
};

// Sorts the table by name once, on the first call; initialisation of a function-local static is
// thread-safe. The vector is never destroyed, so the reference stays valid even during process
// exit.
const std::vector<NamedReferenceByName>& namedReferencesByName() {
  static const auto* index = [] {
    auto* entries = new std::vector<NamedReferenceByName>;
    for (const auto& reference : kHTMLNamedReferences) {
      std::string_view text = reference.escapeSequence;
      // Drops the first and last character: "&amp;" has 5, so 3 are taken from position 1, giving
      // "amp".
      entries->push_back({text.substr(1, text.size() - 2), reference.uchar});
    }
    std::sort(entries->begin(), entries->end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    return entries;
  }();
  return *index;
}

// Binary search for an exact name. Case counts, as "Auml" (196) and "auml" (228) are different
// characters.
std::optional<char16_t> namedCharacter(std::string_view name) {
  const auto& index = namedReferencesByName();
  auto at =
      std::lower_bound(index.begin(), index.end(), name,
                       [](const auto& entry, std::string_view key) { return entry.name < key; });
  // lower_bound gives the first entry not less than the name, which may be a different one or the
  // end.
  if (at == index.end() || at->name != name) return std::nullopt;
  return at->character;
}

// The value of a digit in base 10 or 16, or -1 for any other character, which ends the number.
// Letters count only in base 16.
int referenceDigit(char c, int base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// After "&#": the digits, all of them, however many.
std::optional<HTMLCharacterReference> readNumericReference(std::string_view text) {
  // Skips "&#", which the caller has already seen. For "&#x41;" the x moves this to 3, the digits
  // give 65 and stop at 5, and the semicolon makes the length 6.
  std::size_t at = 2;
  int base = 10;
  if (at < text.size() && (text[at] == 'x' || text[at] == 'X')) {
    base = 16;
    ++at;
  }
  const std::size_t firstDigit = at;
  char32_t value = 0;
  for (int digit; at < text.size() && (digit = referenceDigit(text[at], base)) >= 0; ++at) {
    // Capped at one past the last code point, 0x10FFFF, so a number of any length cannot overflow:
    // the largest step, 0x110000 * 16 + 15, fits 32 bits. Once capped, the value stays there and
    // remains recognisable as out of range, while the remaining digits are still consumed.
    value = std::min<char32_t>(value * static_cast<char32_t>(base) + static_cast<char32_t>(digit),
                               0x110000);
  }
  // "&#;" and "&#x;" have no digits and are not references.
  if (at == firstDigit) return std::nullopt;
  HTMLCharacterReference reference{.length = at, .value = value, .numeric = true};
  // The semicolon is optional after a number; when present it counts towards the length, so the
  // text continues after it.
  if (at < text.size() && text[at] == ';') {
    reference.terminated = true;
    ++reference.length;
  }
  return reference;
}

// Tries the whole name with its semicolon first, then falls back to the longest known beginning of
// the name without one. Thus "&notin;" is 8713 with length 7, while "&notit" is "&not" (172) with
// length 4, and "it" remains as ordinary text.
std::optional<HTMLCharacterReference> readNamedReference(std::string_view text) {
  auto isNameCharacter = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  // The scan stops after nine name characters, one more than the longest name, so a long word
  // behind an ampersand is not read to its end.
  std::size_t end = 1;
  while (end < text.size() && end <= kLongestReferenceName + 1 && isNameCharacter(text[end])) ++end;
  const std::string_view name = text.substr(1, end - 1);
  if (end < text.size() && text[end] == ';') {
    if (auto character = namedCharacter(name)) {
      return HTMLCharacterReference{.length = end + 1, .value = *character, .terminated = true};
    }
  }
  // Longest first, so a longer name wins over a shorter one that begins it. Two is the length of
  // the shortest names, such as "lt"; stopping there also keeps the unsigned counter from wrapping
  // when the name is empty.
  for (std::size_t length = std::min(name.size(), kLongestReferenceName); length >= 2; --length) {
    auto character = namedCharacter(name.substr(0, length));
    // Without a semicolon only characters up to 0xFF qualify, and the apostrophe does not.
    // "&notin" with no semicolon therefore skips 8713 and ends up as "&not", and "&apos" alone is
    // no reference.
    if (character && *character <= 0xFF && *character != u'\'') {
      return HTMLCharacterReference{.length = length + 1, .value = *character};
    }
  }
  return std::nullopt;
}

}  // namespace

std::span<const HTMLNamedReference> htmlNamedReferences() { return kHTMLNamedReferences; }

// The text must begin at the ampersand and may run on past the reference; the length in the result
// tells where it ends. The size check also makes reading text[1] valid, so a lone "&" gives
// nullopt.
std::optional<HTMLCharacterReference> readHTMLCharacterReference(std::string_view text) {
  if (text.size() < 2 || text[0] != '&') return std::nullopt;
  return text[1] == '#' ? readNumericReference(text) : readNamedReference(text);
}

char32_t htmlDisplayedCharacter(const HTMLCharacterReference& reference) {
  const char32_t value = reference.value;
  // Values of named references come from the table and are shown unchanged; the replacements below
  // concern only numbers.
  if (!reference.numeric) return value;
  // Zero, surrogates and anything beyond the last code point, including the reader's capped value,
  // become the replacement character U+FFFD.
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0xFFFD;
  // Numbers in this range are taken as windows-1252 bytes: "&#150;" is 0x96, entry 22, and shows
  // as 0x2013. A zero entry such as that of 0x81 leaves the number unchanged.
  if (value >= 0x80 && value <= 0x9F && kWindows1252C1[value - 0x80] != 0) {
    return kWindows1252C1[value - 0x80];
  }
  return value;
}

}  // namespace platform
