#include "toolbox/TBXTextAdditions.h"

#include <unicode/ustring.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

constexpr TBXHTMLEscapeMap kFullTable[] = {
    {"&quot;", 34}, {"&amp;", 38}, {"&apos;", 39}, {"&lt;", 60}, {"&gt;", 62}, {"&nbsp;", 160},
    {"&iexcl;", 161}, {"&cent;", 162}, {"&pound;", 163}, {"&curren;", 164}, {"&yen;", 165},
    {"&brvbar;", 166}, {"&sect;", 167}, {"&uml;", 168}, {"&copy;", 169}, {"&ordf;", 170},
    {"&laquo;", 171}, {"&not;", 172}, {"&shy;", 173}, {"&reg;", 174}, {"&macr;", 175},
    {"&deg;", 176}, {"&plusmn;", 177}, {"&sup2;", 178}, {"&sup3;", 179}, {"&acute;", 180},
    {"&micro;", 181}, {"&para;", 182}, {"&middot;", 183}, {"&cedil;", 184}, {"&sup1;", 185},
    {"&ordm;", 186}, {"&raquo;", 187}, {"&frac14;", 188}, {"&frac12;", 189}, {"&frac34;", 190},
    {"&iquest;", 191}, {"&Agrave;", 192}, {"&Aacute;", 193}, {"&Acirc;", 194}, {"&Atilde;", 195},
    {"&Auml;", 196}, {"&Aring;", 197}, {"&AElig;", 198}, {"&Ccedil;", 199}, {"&Egrave;", 200},
    {"&Eacute;", 201}, {"&Ecirc;", 202}, {"&Euml;", 203}, {"&Igrave;", 204}, {"&Iacute;", 205},
    {"&Icirc;", 206}, {"&Iuml;", 207}, {"&ETH;", 208}, {"&Ntilde;", 209}, {"&Ograve;", 210},
    {"&Oacute;", 211}, {"&Ocirc;", 212}, {"&Otilde;", 213}, {"&Ouml;", 214}, {"&times;", 215},
    {"&Oslash;", 216}, {"&Ugrave;", 217}, {"&Uacute;", 218}, {"&Ucirc;", 219}, {"&Uuml;", 220},
    {"&Yacute;", 221}, {"&THORN;", 222}, {"&szlig;", 223}, {"&agrave;", 224}, {"&aacute;", 225},
    {"&acirc;", 226}, {"&atilde;", 227}, {"&auml;", 228}, {"&aring;", 229}, {"&aelig;", 230},
    {"&ccedil;", 231}, {"&egrave;", 232}, {"&eacute;", 233}, {"&ecirc;", 234}, {"&euml;", 235},
    {"&igrave;", 236}, {"&iacute;", 237}, {"&icirc;", 238}, {"&iuml;", 239}, {"&eth;", 240},
    {"&ntilde;", 241}, {"&ograve;", 242}, {"&oacute;", 243}, {"&ocirc;", 244}, {"&otilde;", 245},
    {"&ouml;", 246}, {"&divide;", 247}, {"&oslash;", 248}, {"&ugrave;", 249}, {"&uacute;", 250},
    {"&ucirc;", 251}, {"&uuml;", 252}, {"&yacute;", 253}, {"&thorn;", 254}, {"&yuml;", 255},
    {"&OElig;", 338}, {"&oelig;", 339}, {"&Scaron;", 352}, {"&scaron;", 353}, {"&Yuml;", 376},
    {"&fnof;", 402}, {"&circ;", 710}, {"&tilde;", 732}, {"&Alpha;", 913}, {"&Beta;", 914},
    {"&Gamma;", 915}, {"&Delta;", 916}, {"&Epsilon;", 917}, {"&Zeta;", 918}, {"&Eta;", 919},
    {"&Theta;", 920}, {"&Iota;", 921}, {"&Kappa;", 922}, {"&Lambda;", 923}, {"&Mu;", 924},
    {"&Nu;", 925}, {"&Xi;", 926}, {"&Omicron;", 927}, {"&Pi;", 928}, {"&Rho;", 929},
    {"&Sigma;", 931}, {"&Tau;", 932}, {"&Upsilon;", 933}, {"&Phi;", 934}, {"&Chi;", 935},
    {"&Psi;", 936}, {"&Omega;", 937}, {"&alpha;", 945}, {"&beta;", 946}, {"&gamma;", 947},
    {"&delta;", 948}, {"&epsilon;", 949}, {"&zeta;", 950}, {"&eta;", 951}, {"&theta;", 952},
    {"&iota;", 953}, {"&kappa;", 954}, {"&lambda;", 955}, {"&mu;", 956}, {"&nu;", 957},
    {"&xi;", 958}, {"&omicron;", 959}, {"&pi;", 960}, {"&rho;", 961}, {"&sigmaf;", 962},
    {"&sigma;", 963}, {"&tau;", 964}, {"&upsilon;", 965}, {"&phi;", 966}, {"&chi;", 967},
    {"&psi;", 968}, {"&omega;", 969}, {"&thetasym;", 977}, {"&upsih;", 978}, {"&piv;", 982},
    {"&ensp;", 8194}, {"&emsp;", 8195}, {"&thinsp;", 8201}, {"&zwnj;", 8204}, {"&zwj;", 8205},
    {"&lrm;", 8206}, {"&rlm;", 8207}, {"&ndash;", 8211}, {"&mdash;", 8212}, {"&lsquo;", 8216},
    {"&rsquo;", 8217}, {"&sbquo;", 8218}, {"&ldquo;", 8220}, {"&rdquo;", 8221}, {"&bdquo;", 8222},
    {"&dagger;", 8224}, {"&Dagger;", 8225}, {"&bull;", 8226}, {"&hellip;", 8230}, {"&permil;", 8240},
    {"&prime;", 8242}, {"&Prime;", 8243}, {"&lsaquo;", 8249}, {"&rsaquo;", 8250}, {"&oline;", 8254},
    {"&frasl;", 8260}, {"&euro;", 8364}, {"&image;", 8465}, {"&weierp;", 8472}, {"&real;", 8476},
    {"&trade;", 8482}, {"&alefsym;", 8501}, {"&larr;", 8592}, {"&uarr;", 8593}, {"&rarr;", 8594},
    {"&darr;", 8595}, {"&harr;", 8596}, {"&crarr;", 8629}, {"&lArr;", 8656}, {"&uArr;", 8657},
    {"&rArr;", 8658}, {"&dArr;", 8659}, {"&hArr;", 8660}, {"&forall;", 8704}, {"&part;", 8706},
    {"&exist;", 8707}, {"&empty;", 8709}, {"&nabla;", 8711}, {"&isin;", 8712}, {"&notin;", 8713},
    {"&ni;", 8715}, {"&prod;", 8719}, {"&sum;", 8721}, {"&minus;", 8722}, {"&lowast;", 8727},
    {"&radic;", 8730}, {"&prop;", 8733}, {"&infin;", 8734}, {"&ang;", 8736}, {"&and;", 8743},
    {"&or;", 8744}, {"&cap;", 8745}, {"&cup;", 8746}, {"&int;", 8747}, {"&there4;", 8756},
    {"&sim;", 8764}, {"&cong;", 8773}, {"&asymp;", 8776}, {"&ne;", 8800}, {"&equiv;", 8801},
    {"&le;", 8804}, {"&ge;", 8805}, {"&sub;", 8834}, {"&sup;", 8835}, {"&nsub;", 8836},
    {"&sube;", 8838}, {"&supe;", 8839}, {"&oplus;", 8853}, {"&otimes;", 8855}, {"&perp;", 8869},
    {"&sdot;", 8901}, {"&lceil;", 8968}, {"&rceil;", 8969}, {"&lfloor;", 8970}, {"&rfloor;", 8971},
    {"&lang;", 9001}, {"&rang;", 9002}, {"&loz;", 9674}, {"&spades;", 9824}, {"&clubs;", 9827},
    {"&hearts;", 9829}, {"&diams;", 9830},
};

constexpr TBXHTMLEscapeMap kShortTable[] = {
    {"&quot;", 34}, {"&amp;", 38}, {"&apos;", 39}, {"&lt;", 60}, {"&gt;", 62}, {"&OElig;", 338},
    {"&oelig;", 339}, {"&Scaron;", 352}, {"&scaron;", 353}, {"&Yuml;", 376}, {"&circ;", 710},
    {"&tilde;", 732}, {"&ensp;", 8194}, {"&emsp;", 8195}, {"&thinsp;", 8201}, {"&zwnj;", 8204},
    {"&zwj;", 8205}, {"&lrm;", 8206}, {"&rlm;", 8207}, {"&ndash;", 8211}, {"&mdash;", 8212},
    {"&lsquo;", 8216}, {"&rsquo;", 8217}, {"&sbquo;", 8218}, {"&ldquo;", 8220}, {"&rdquo;", 8221},
    {"&bdquo;", 8222}, {"&dagger;", 8224}, {"&Dagger;", 8225}, {"&permil;", 8240},
    {"&lsaquo;", 8249}, {"&rsaquo;", 8250}, {"&euro;", 8364},
};

std::u16string toUTF16(std::string_view text) {
  std::u16string out(text.size(), u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                       &length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr,
                       &status);
  out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
  return out;
}

std::string toUTF8(std::u16string_view text) {
  std::string out(text.size() * 3, '\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length,
                     reinterpret_cast<const UChar*>(text.data()),
                     static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
  return out;
}

const TBXHTMLEscapeMap* find(const TBXHTMLEscapeMap* table, std::size_t count, char16_t c) {
  const TBXHTMLEscapeMap* end = table + count;
  const TBXHTMLEscapeMap* at = std::lower_bound(
      table, end, c, [](const TBXHTMLEscapeMap& entry, char16_t key) { return entry.uchar < key; });
  return at != end && at->uchar == c ? at : nullptr;
}

// The number of a reference's digits when they all read and it lies in 1 to 65534.
std::optional<char16_t> referenceNumber(std::u16string_view digits, int base) {
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char16_t c : digits) {
    int digit;
    if (c >= u'0' && c <= u'9')
      digit = c - u'0';
    else if (base == 16 && c >= u'a' && c <= u'f')
      digit = c - u'a' + 10;
    else if (base == 16 && c >= u'A' && c <= u'F')
      digit = c - u'A' + 10;
    else
      return std::nullopt;
    value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
    if (value > 0xFFFF) return std::nullopt;
  }
  if (value < 1 || value > 65534) return std::nullopt;
  return static_cast<char16_t>(value);
}

std::optional<char16_t> decodeReference(std::u16string_view candidate) {
  if (candidate[1] == u'#') {
    if (candidate[2] == u'x' || candidate[2] == u'X')
      return referenceNumber(candidate.substr(3, candidate.size() - 4), 16);
    return referenceNumber(candidate.substr(2, candidate.size() - 3), 10);
  }
  for (const TBXHTMLEscapeMap& entry : kFullTable) {
    std::string_view sequence = entry.escapeSequence;
    if (sequence.size() == candidate.size() &&
        std::equal(sequence.begin(), sequence.end(), candidate.begin(),
                   [](char a, char16_t b) { return static_cast<char16_t>(a) == b; }))
      return entry.uchar;
  }
  return std::nullopt;
}

bool allowedInXML(char16_t c) {
  return c == 9 || c == 10 || c == 13 || (c >= 32 && c < 0xD800) || (c >= 0xE000 && c <= 0xFFFD);
}

std::string cleanedForXML(std::string_view text, bool escaping) {
  std::u16string units = toUTF16(text);
  std::u16string out;
  out.reserve(units.size());
  for (char16_t c : units) {
    if (!allowedInXML(c)) continue;
    if (escaping) {
      switch (c) {
        case u'"': out += u"&quot;"; continue;
        case u'&': out += u"&amp;"; continue;
        case u'\'': out += u"&apos;"; continue;
        case u'<': out += u"&lt;"; continue;
        case u'>': out += u"&gt;"; continue;
        default: break;
      }
    }
    out += c;
  }
  return toUTF8(out);
}

}  // namespace

const TBXHTMLEscapeMap* TBXHTMLEscapeFullTable(std::size_t* count) {
  *count = std::size(kFullTable);
  return kFullTable;
}

const TBXHTMLEscapeMap* TBXHTMLEscapeShortTable(std::size_t* count) {
  *count = std::size(kShortTable);
  return kShortTable;
}

std::string tbx_stringByEscapingHTMLUsingTable(std::string_view text, const TBXHTMLEscapeMap* table,
                                               std::size_t count, bool escapingUnicode) {
  if (text.empty()) return std::string(text);
  std::u16string units = toUTF16(text);
  std::u16string out;
  out.reserve(units.size());
  for (char16_t c : units) {
    if (const TBXHTMLEscapeMap* entry = find(table, count, c)) {
      for (const char* p = entry->escapeSequence; *p; ++p) out += static_cast<char16_t>(*p);
    } else if (c < 128 || !escapingUnicode) {
      out += c;
    } else {
      std::string number = "&#" + std::to_string(static_cast<unsigned>(c)) + ";";
      out.append(number.begin(), number.end());
    }
  }
  return toUTF8(out);
}

std::string tbx_stringByEscapingForHTML(std::string_view text) {
  return tbx_stringByEscapingHTMLUsingTable(text, kShortTable, std::size(kShortTable), false);
}

std::string tbx_stringByEscapingForAsciiHTML(std::string_view text) {
  return tbx_stringByEscapingHTMLUsingTable(text, kFullTable, std::size(kFullTable), true);
}

std::string tbx_stringByUnescapingFromHTML(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  const std::u16string units = toUTF16(text);
  std::u16string out;
  out.reserve(units.size());
  // A reference runs from an "&" to the first ";" before the next "&". Each is read from the
  // original text and decoded once, and every unit is looked at a bounded number of times.
  std::size_t copied = 0;
  for (std::size_t amp = units.find(u'&'); amp != std::u16string::npos;
       amp = units.find(u'&', amp + 1)) {
    std::size_t end = units.find_first_of(u"&;", amp + 1);
    if (end == std::u16string::npos || units[end] != u';') continue;
    std::size_t length = end - amp + 1;
    if (length < 4 || length > 10) continue;
    auto unit = decodeReference(std::u16string_view(units).substr(amp, length));
    if (!unit) continue;
    out.append(units, copied, amp - copied);
    out += *unit;
    copied = end + 1;
    amp = end;
  }
  out.append(units, copied);
  return toUTF8(out);
}

std::string tbx_stringBySanitizingAndEscapingForXML(std::string_view text) {
  return cleanedForXML(text, true);
}

std::string tbx_stringBySanitizingToXMLSpec(std::string_view text) {
  return cleanedForXML(text, false);
}

TBXScanner::TBXScanner(std::string_view text)
    : text_(toUTF16(text)), skip_([](char16_t c) {
        return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == 0x0B || c == 0x0C ||
               c == 0x85 || c == 0xA0 || c == 0x2028 || c == 0x2029;
      }) {}

bool TBXScanner::tbx_scanJSONString(std::string* out, char16_t startChar, char16_t endChar) {
  std::size_t start = std::u16string::npos;
  int depth = 0;
  bool inString = false;
  for (; location_ < text_.size(); ++location_) {
    char16_t c = text_[location_];
    if (start == std::u16string::npos) {
      if (c == startChar) {
        start = location_;
      } else {
        if (skip_ && skip_(c)) continue;
        return false;
      }
    }
    if (inString) {
      if (c == u'\\') {
        if (location_ + 1 < text_.size()) ++location_;
      } else if (c == u'"') {
        inString = false;
      }
      continue;
    }
    if (c == u'"') {
      inString = true;
    } else if (c == startChar) {
      ++depth;
    } else if (c == endChar && --depth == 0) {
      ++location_;
      if (out) *out = toUTF8(std::u16string_view(text_).substr(start, location_ - start));
      return true;
    }
  }
  return false;
}
