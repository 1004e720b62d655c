/*
 * Turns the bytes of an electronic invoice into an Invoice, and an Invoice into a draft journal
 * entry. readInvoice chains extractInvoiceXml, which sniffs the format and pulls the XML out of a
 * PDF when needed, and parseInvoiceXml, which builds a libxml2 tree and walks it by namespace and
 * local name. Both stages hand back either a value or a refusal, and the first refusal ends the
 * reading. Node pointers are borrowed from the tree, which parseInvoiceXml owns until it returns,
 * so the Invoice keeps copied strings only. invoiceOd then works in integer cents, apart from any
 * file.
 */
#include "import/facturx.hpp"

// qpdf 11 warns unless told that only std::shared_ptr is used.
#define POINTERHOLDER_TRANSITION 4

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <qpdf/Constants.h>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFFileSpecObjectHelper.hh>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <memory>
#include <stdexcept>

#include "core/date.hpp"
#include "core/money.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace corvanel::import {
namespace {

// Elements are compared with these URIs and not with a prefix, so a file may bind the namespaces
// to whatever prefixes it likes. The comparison is exact, down to the version at the end.
constexpr const char* kNsRsm = "urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:100";
constexpr const char* kNsRam = "urn:un:unece:uncefact:data:standard:ReusableAggregateBusinessInformationEntity:100";
constexpr const char* kNsUdt = "urn:un:unece:uncefact:data:standard:UnqualifiedDataType:100";

// Shared by the three places that meet bytes which are neither format: an unknown signature, an
// empty XML text, and parseInvoiceXml called on something other than XML.
constexpr const char* kNotFacturX =
    "Ce fichier n'est pas une facture électronique Factur-X (ni XML CII, ni PDF qui en contient un).";

// Refusals quote what the file holds; a hostile file must not make the message huge.
std::string shown(std::string_view s, std::size_t maxChars = 40) {
  // Counting and cutting both happen on the sanitised copy, and the cut is made where utf8::next
  // stopped, so a multi-byte character is never split in the message.
  const std::string clean = utf8::sanitize(s);
  std::size_t i = 0, n = 0;
  while (i < clean.size() && n < maxChars) {
    utf8::next(clean, i);
    ++n;
  }
  // The ellipsis appears only when characters remain: a text of exactly maxChars comes back whole.
  return i < clean.size() ? clean.substr(0, i) + "…" : clean;
}

// An empty optional means the size is accepted, and the limit itself is accepted too. Both public
// stages call this first, before looking at a single byte.
std::optional<Refusal> sizeRefusal(std::size_t size) {
  if (size <= kMaxInvoiceBytes) return std::nullopt;
  // The size is rounded up to the next tenth, otherwise a file one byte over would be announced as
  // 20 Mo against a limit of 20 Mo: 20971521 bytes give 200.00001 tenths, raised to 201, shown as
  // 20.1.
  return refuse("FACTURX_TROP_VOLUMINEUX",
                "Fichier trop volumineux (" + text::formatNumber(std::ceil(static_cast<double>(size) * 10.0 / (1024.0 * 1024.0)) / 10.0, 1) +
                    " Mo) : une facture électronique importée fait au plus 20 Mo.");
}

enum class Kind { pdf, xml, unknown };

// Tests run from the most certain to the least: a PDF header at the very start, then the signs of
// XML, then a PDF header further in. Nothing here says that the content is well formed, only which
// reader gets it.
Kind sniff(std::string_view b) {
  if (b.substr(0, 5) == "%PDF-") return Kind::pdf;
  std::size_t i = 0;
  // A UTF-8 mark is stepped over so the first visible byte can be tested. A UTF-16 mark settles
  // the matter at once, since the single-byte tests below do not apply to two-byte characters;
  // libxml2 does the decoding.
  if (b.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
  else if (b.substr(0, 2) == "\xFE\xFF" || b.substr(0, 2) == "\xFF\xFE") return Kind::xml;
  while (i < b.size() && (b[i] == ' ' || b[i] == '\t' || b[i] == '\r' || b[i] == '\n')) ++i;
  // This comes before the wider search for "%PDF-", so an XML invoice that quotes that text in its
  // first kilobyte is still read as XML.
  if (i < b.size() && b[i] == '<') return Kind::xml;
  // PDF readers accept a little junk before the header.
  if (b.substr(0, 1024).find("%PDF-") != std::string_view::npos) return Kind::pdf;
  return Kind::unknown;
}

// ----- PDF -----------------------------------------------------------------------------------------------

// Collects an attachment and stops a deflate bomb as soon as it passes the size limit.
class CappedSink final : public Pipeline {
 public:
  // The sink ends the pipeline, hence no next stage. It keeps the bytes in `out` for xmlFromPdf to
  // take.
  CappedSink() : Pipeline("facturx-xml", nullptr) {}
  void write(unsigned char const* data, size_t len) override {
    // Written as a subtraction because `out` never exceeds the limit, so it cannot wrap, whereas
    // adding len to the current size could.
    if (len > kMaxInvoiceBytes - out.size()) {
      // Set before the throw so the reason is still known when pipeStreamData returns; a plain
      // failure there would look like a damaged PDF.
      overflow = true;
      throw std::length_error("attachment above the size limit");
    }
    out.append(reinterpret_cast<const char*>(data), len);
  }
  void finish() override {}

  std::string out;
  bool overflow = false;
};

// Only A to Z change. Other bytes, including those of accented UTF-8 letters, pass through
// untouched and no locale is involved.
std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The length is compared first, since the subtraction below would wrap for a text shorter than the
// suffix.
bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The handle refers to an object of the open QPDF document, so a list of these must not outlive
// that document.
struct Attachment {
  std::string name;  // lower case
  QPDFObjectHandle stream;
};

// The file specification's own name comes first, then the key it was listed under. An entry
// without an embedded stream is dropped. A file listed twice is simply added twice, which does no
// harm because the choice takes the first match.
void addAttachment(std::vector<Attachment>& out, QPDFFileSpecObjectHelper& fs, const std::string& fallbackName) {
  std::string name = fs.getFilename();
  if (name.empty()) name = fallbackName;
  QPDFObjectHandle stream = fs.getEmbeddedFileStream();
  if (stream.isStream()) out.push_back({lowerAscii(name), stream});
}

// Lists the attachments, picks one by name, then decompresses that one alone. Whatever qpdf throws
// on the way is turned into a refusal here, so no exception of the standard hierarchy reaches the
// caller.
Result<std::string> xmlFromPdf(std::string_view bytes) {
  const auto unreadable = [] {
    return refuse("FACTURX_PDF_ILLISIBLE", "Ce PDF est illisible ou endommagé : la facture électronique n'a pas pu en être extraite.");
  };
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    // qpdf reads from this buffer without copying it. The bytes belong to the caller and outlive
    // `pdf`, which is local to this block.
    pdf.processMemoryFile("facture.pdf", bytes.data(), bytes.size());

    std::vector<Attachment> files;
    QPDFEmbeddedFileDocumentHelper embedded(pdf);
    for (auto& [key, fs] : embedded.getEmbeddedFiles())
      if (fs) addAttachment(files, *fs, key);
    // PDF/A-3 also lists the invoice among the document's associated files.
    QPDFObjectHandle af = pdf.getRoot().getKey("/AF");
    // A missing /AF key reads as a null object in qpdf, so this test also covers a document
    // without associated files.
    if (af.isArray()) {
      // The count comes from the file, so the walk is bounded at 1000 items.
      const int n = std::min(af.getArrayNItems(), 1000);
      for (int i = 0; i < n; ++i) {
        QPDFObjectHandle item = af.getArrayItem(i);
        if (!item.isDictionary()) continue;
        QPDFFileSpecObjectHelper fs(item);
        addAttachment(files, fs, "");
      }
    }

    // Points into `files`, which must not grow from here on.
    const Attachment* chosen = nullptr;
    // Names go outside and files inside, so the order of the names decides and not the order in
    // the PDF: with zugferd-invoice.xml listed before factur-x.xml, factur-x.xml is still taken.
    for (const char* wanted : {"factur-x.xml", "zugferd-invoice.xml", "xrechnung.xml"}) {
      for (const auto& f : files)
        if (f.name == wanted) {
          chosen = &f;
          break;
        }
      if (chosen) break;
    }
    // Only when no known name is present does the first attachment ending in .xml serve, in
    // listing order: embedded files, then associated files.
    if (!chosen)
      for (const auto& f : files)
        if (endsWith(f.name, ".xml")) {
          chosen = &f;
          break;
        }
    if (!chosen)
      return refuse("FACTURX_PDF_SANS_XML",
                    "Ce PDF ne contient pas de facture électronique : aucune pièce jointe XML (Factur-X) n'y est attachée.");

    CappedSink sink;
    QPDFObjectHandle stream = chosen->stream;
    // No re-encoding is asked for, and decoding goes as far as the lossless specialised filters.
    // Warnings are silenced, and the last argument says no second attempt will follow.
    const bool ok = stream.pipeStreamData(&sink, 0, qpdf_dl_specialized, true, false);
    // Tested before `ok`: an attachment stopped at the limit also fails to pipe, and would
    // otherwise be reported as an unreadable PDF.
    if (sink.overflow)
      return refuse("FACTURX_TROP_VOLUMINEUX",
                    "La pièce jointe XML de ce PDF dépasse 20 Mo une fois décompressée : elle n'est pas importée.");
    if (!ok) return unreadable();
    // A member of a local object is not moved implicitly on return, so without std::move up to 20
    // MiB would be copied.
    return std::move(sink.out);
  } catch (const QPDFExc& e) {
    // QPDFExc derives from a standard exception, so its handler has to stand before the general
    // one for the password case to get its own message.
    if (e.getErrorCode() == qpdf_e_password)
      return refuse("FACTURX_PDF_PROTEGE", "Ce PDF est protégé par un mot de passe : la facture électronique ne peut pas en être extraite.");
    return unreadable();
  } catch (const std::exception&) {
    return unreadable();
  }
}

// ----- XML -----------------------------------------------------------------------------------------------

const xmlChar* xc(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

struct FreeDoc {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
// Freeing a parser context does not free the document it built. parseXml therefore gives the two
// separate owners.
struct FreeCtxt {
  void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
};
using DocPtr = std::unique_ptr<xmlDoc, FreeDoc>;

// An invoice never declares a DTD; stopping at the DOCTYPE keeps every entity, internal or external, out.
void stopAtDoctype(void* ctx, const xmlChar* /*name*/, const xmlChar* /*externalId*/, const xmlChar* /*systemId*/) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  // `_private` carries the address of a flag on parseXml's stack. The flag tells a stopped DOCTYPE
  // apart from ordinary malformed XML once parsing is over.
  if (ctxt->_private) *static_cast<bool*>(ctxt->_private) = true;
  xmlStopParser(ctxt);
}

// Returns a tree with a root element, owned by the caller, or a refusal. Context and tree are held
// by smart pointers, so each early return releases them.
Result<DocPtr> parseXml(std::string_view xml) {
  if (xml.empty()) return refuse("FACTURX_FORMAT_INCONNU", kNotFacturX);
  xmlInitParser();
  // The cast to int holds because parseInvoiceXml has already limited the text to 20 MiB.
  std::unique_ptr<xmlParserCtxt, FreeCtxt> ctxt(xmlCreateMemoryParserCtxt(xml.data(), static_cast<int>(xml.size())));
  if (!ctxt || !ctxt->sax) return refuse("FACTURX_XML_ILLISIBLE", "Fichier XML illisible : la facture ne se lit pas.");
  // Options come first and the direct settings below second, so the latter have the last word.
  // NONET forbids fetching over the network; the other two keep libxml2 from printing its
  // messages.
  xmlCtxtUseOptions(ctxt.get(), XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  // Whatever libxml2's process-wide defaults say.
  ctxt->replaceEntities = 0;
  ctxt->loadsubset = 0;
  ctxt->validate = 0;
  bool doctype = false;
  ctxt->_private = &doctype;
  // libxml2 calls this handler on meeting the DOCTYPE, before it reads the declarations of the
  // internal subset, so none of them is processed.
  ctxt->sax->internalSubset = &stopAtDoctype;
  xmlParseDocument(ctxt.get());
  // The tree changes owner here, and the context's pointer is cleared on the next line so that
  // only DocPtr ever frees it.
  DocPtr doc(ctxt->myDoc);
  ctxt->myDoc = nullptr;
  // Checked before well-formedness, because a parse halted at the DOCTYPE is incomplete as well
  // and would get the wrong explanation.
  if (doctype)
    return refuse("FACTURX_XML_DTD",
                  "Ce fichier XML déclare une DTD ou des entités : une facture électronique n'en contient pas, il est refusé par sécurité.");
  if (!ctxt->wellFormed || !doc || !xmlDocGetRootElement(doc.get())) {
    // Zero when libxml2 recorded no position; the message then leaves the line out.
    const int line = ctxt->lastError.line;
    return refuse("FACTURX_XML_ILLISIBLE", "Fichier XML mal formé" +
                                               (line > 0 ? " (ligne " + std::to_string(line) + ")" : std::string()) +
                                               " : la facture ne se lit pas.");
  }
  return doc;
}

// An element without a namespace never matches, even when its local name is right.
bool isElement(const xmlNode* n, const char* ns, const char* local) {
  return n->type == XML_ELEMENT_NODE && n->ns && n->ns->href && xmlStrEqual(n->ns->href, xc(ns)) &&
         xmlStrEqual(n->name, xc(local));
}

// Accepts a null parent and returns null for it, so lookups can be chained without a test at each
// level; textOf and attribute accept null in the same way.
const xmlNode* child(const xmlNode* n, const char* ns, const char* local) {
  if (!n) return nullptr;
  for (const xmlNode* c = n->children; c; c = c->next)
    if (isElement(c, ns, local)) return c;
  return nullptr;
}

// All matching children in document order, for elements that may repeat. A null parent gives an
// empty list.
std::vector<const xmlNode*> children(const xmlNode* n, const char* ns, const char* local) {
  std::vector<const xmlNode*> out;
  if (!n) return out;
  for (const xmlNode* c = n->children; c; c = c->next)
    if (isElement(c, ns, local)) out.push_back(c);
  return out;
}

// A ram:A/ram:B/… walk, first match at each step.
const xmlNode* path(const xmlNode* n, std::initializer_list<const char*> ramNames) {
  for (const char* name : ramNames) n = child(n, kNsRam, name);
  return n;
}

// Trims and folds runs of white space in one pass. A space is only noted when met and written
// before the next visible character, so leading and trailing ones vanish: "  A \n B " gives "A B".
// Only the four XML white-space characters count, so a no-break space stays.
std::string collapse(std::string_view s) {
  std::string out;
  bool space = false;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// Text children only: entity references are never followed.
std::string textOf(const xmlNode* n) {
  if (!n) return {};
  std::string out;
  for (const xmlNode* c = n->children; c; c = c->next)
    if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content)
      out += reinterpret_cast<const char*>(c->content);
  return collapse(out);
}

// An absent attribute and an empty one both give an empty string. Attributes that carry a
// namespace are skipped, as the ones read here have none.
std::string attribute(const xmlNode* n, const char* name) {
  if (!n) return {};
  for (const xmlAttr* a = n->properties; a; a = a->next) {
    if (a->ns || !xmlStrEqual(a->name, xc(name))) continue;
    std::string out;
    for (const xmlNode* c = a->children; c; c = c->next)
      if (c->type == XML_TEXT_NODE && c->content) out += reinterpret_cast<const char*>(c->content);
    return collapse(out);
  }
  return {};
}

// A decimal with a point: optional sign, digits, optional fraction. No comma, no exponent, no infinity.
std::optional<double> readDecimal(std::string_view s) {
  std::size_t i = 0;
  bool negative = false;
  // Reads the sign and steps over it in one expression. It is applied at the end, because
  // from_chars does not accept a leading plus.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const std::size_t intStart = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  const std::string_view intPart = s.substr(intStart, i - intStart);
  std::string_view fracPart;
  if (i < s.size() && s[i] == '.') {
    const std::size_t fracStart = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    fracPart = s.substr(fracStart, i - fracStart);
  }
  // The whole text must have been consumed and one side of the point must hold a digit: "12." and
  // ".5" pass, "." and "1,5" do not. The lengths are bounded, at 15 digits before the point and 20
  // after.
  if (i != s.size() || (intPart.empty() && fracPart.empty()) || intPart.size() > 15 || fracPart.size() > 20)
    return std::nullopt;
  // Rebuilt so that a digit stands on both sides of the point: ".5" becomes "0.50" and "12"
  // becomes "12.0". from_chars then reads it whatever the locale.
  const std::string digits = std::string(intPart.empty() ? "0" : intPart) + "." + std::string(fracPart) + "0";
  double v = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, std::chars_format::fixed);
  if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(v)) return std::nullopt;
  return negative ? -v : v;
}

// Three outcomes: no element or no text gives an empty optional, a readable number gives its
// value, and anything else is a refusal naming the amount. Callers decide whether an absent amount
// is acceptable.
Result<std::optional<double>> amountOf(const xmlNode* n, const char* what) {
  if (!n) return std::optional<double>();
  const std::string t = textOf(n);
  if (t.empty()) return std::optional<double>();
  if (auto v = readDecimal(t)) return std::optional<double>(*v);
  return refuse("FACTURX_MONTANT_ILLISIBLE",
                std::string("Montant illisible dans la facture (") + what + ") : « " + shown(t) + " ».");
}

// Several occurrences differ by currency; the one in the invoice currency wins, then one without currency.
const xmlNode* inCurrency(const std::vector<const xmlNode*>& nodes, const std::string& currency) {
  // With TaxTotalAmount given as 20 in USD and 18 in EUR on a EUR invoice, the 18 is returned. If
  // neither a matching nor an unmarked amount exists, the first one is taken rather than none.
  if (nodes.empty()) return nullptr;
  for (const auto* n : nodes)
    if (!currency.empty() && attribute(n, "currencyID") == currency) return n;
  for (const auto* n : nodes)
    if (attribute(n, "currencyID").empty()) return n;
  return nodes.front();
}

// Shortens a known guideline identifier to its profile name and returns any other one unchanged,
// so nothing the file declared is lost.
std::string profileOf(const std::string& urn) {
  const std::string lower = lowerAscii(urn);
  if (lower == "urn:cen.eu:en16931:2017") return "en16931";
  if (lower.find("factur-x.eu") == std::string::npos && lower.find("zugferd.de") == std::string::npos) return urn;
  // The profile is what follows the last colon, so an identifier ending in
  // "factur-x.eu:1p0:minimum" gives "minimum". Names are compared whole, which keeps "basicwl" and
  // "basic" apart whatever their order in the list.
  const std::string last = lower.substr(lower.rfind(':') + 1);
  for (const char* p : {"minimum", "basicwl", "basic", "en16931", "extended"})
    if (last == p) return p;
  return urn;
}

// UNTDID 1001 codes that EN 16931 reads as credit notes.
bool creditNoteCode(const std::string& code) {
  for (const char* c : {"81", "83", "261", "262", "296", "308", "381", "396", "420", "458", "532"})
    if (code == c) return true;
  return false;
}

// Identifiers are often printed grouped: "123 456 789", "FR 12-345…".
std::string compact(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != ' ' && c != '.' && c != '-') out += c;
  return out;
}

// False for an empty text, so callers need no separate test before treating the text as a number.
bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The registered legal identifier is tried first and the VAT number last. `vat` must already be
// upper case and without grouping characters, as vatNumberOf returns it, which is why
// parseInvoiceXml reads the VAT number before the SIREN.
std::string sirenOf(const xmlNode* seller, const std::string& vat) {
  if (const xmlNode* id = path(seller, {"SpecifiedLegalOrganization", "ID"})) {
    const std::string scheme = attribute(id, "schemeID");
    const std::string v = compact(textOf(id));
    // Scheme 0002 is taken at its word, whatever the length of the value. Without it the digits
    // must have the length of a SIREN or of a SIRET: "123 456 789 00012" becomes 14 digits, of
    // which the first nine are kept.
    if (scheme == "0002" && !v.empty()) return v;
    if (allDigits(v) && v.size() == 9) return v;
    if (allDigits(v) && v.size() == 14 && (scheme == "0009" || scheme.empty())) return v.substr(0, 9);  // SIRET
  }
  // A French VAT number is FR, two check characters and the SIREN.
  if (vat.size() == 13 && vat.substr(0, 2) == "FR" && allDigits(vat.substr(4))) return vat.substr(4);
  return {};
}

// Only a registration whose identifier has the scheme "VA" counts, and the first such one is
// returned. "fr 12-123456789" comes out as "FR12123456789".
std::string vatNumberOf(const xmlNode* seller) {
  for (const auto* reg : children(seller, kNsRam, "SpecifiedTaxRegistration")) {
    const xmlNode* id = child(reg, kNsRam, "ID");
    if (id && attribute(id, "schemeID") == "VA") {
      std::string v = text::toUpper(textOf(id));
      return compact(v);
    }
  }
  return {};
}

bool sameRate(double a, double b) { return std::fabs(a - b) < 1e-9; }

Refusal titled(Refusal r, std::string_view fileName) {
  r.title = fileName.empty() ? "Import de facture électronique" : "Import de « " + shown(fileName, 80) + " »";
  return r;
}

// The sign picks the side and the magnitude gives the amount, so neither column is ever negative:
// -1200 cents asked for on the debit side gives a credit of 12.00.
Json line(const std::string& account, std::int64_t cents, bool debitSide) {
  // A negative amount belongs on the other side.
  if (cents < 0) debitSide = !debitSide;
  const double amount = money::fromCents(std::llabs(cents));
  return Json{{"account", account}, {"debit", debitSide ? amount : 0.0}, {"credit", debitSide ? 0.0 : amount}};
}

}  // namespace

// A null vatRate means no single rate is known, which is not the same as a rate of 0.
Json Invoice::toJson() const {
  Json breakdown = Json::array();
  for (const auto& [rate, amount] : vatBreakdown) breakdown.push_back(Json{{"rate", rate}, {"amount", amount}});
  return Json{{"number", number},
              {"issueDate", issueDate},
              {"typeCode", typeCode},
              {"creditNote", creditNote},
              {"sellerName", sellerName},
              {"sellerSiren", sellerSiren},
              {"sellerVat", sellerVat},
              {"buyerName", buyerName},
              {"profile", profile},
              {"currency", currency},
              {"net", net},
              {"vat", vat},
              {"total", total},
              {"vatRate", vatRate ? Json(*vatRate) : Json(nullptr)},
              {"vatBreakdown", std::move(breakdown)},
              {"vatCategories", vatCategories}};
}

// XML comes back byte for byte, with no decoding, since libxml2 works out the encoding itself.
Result<std::string> extractInvoiceXml(std::string_view fileBytes) {
  if (auto tooBig = sizeRefusal(fileBytes.size())) return *tooBig;
  switch (sniff(fileBytes)) {
    case Kind::xml:
      return std::string(fileBytes);
    case Kind::pdf:
      return xmlFromPdf(fileBytes);
    case Kind::unknown:
      break;
  }
  return refuse("FACTURX_FORMAT_INCONNU", kNotFacturX);
}

// Size and format are tested again, because this can be called on its own and because an
// attachment's name says nothing certain about its content. Number, date and total are required;
// names and identifiers stay empty when absent.
Result<Invoice> parseInvoiceXml(std::string_view xml) {
  if (auto tooBig = sizeRefusal(xml.size())) return *tooBig;
  if (sniff(xml) != Kind::xml) return refuse("FACTURX_FORMAT_INCONNU", kNotFacturX);
  // Owns the tree that every node pointer below refers to, so it must live until the function
  // returns.
  auto parsed = parseXml(xml);
  if (!parsed.ok()) return parsed.refusal();
  const xmlNode* root = xmlDocGetRootElement(parsed.value().get());
  if (!isElement(root, kNsRsm, "CrossIndustryInvoice"))
    return refuse("FACTURX_PAS_CII", "Ce fichier XML n'est pas une facture CII Factur-X / ZUGFeRD (élément racine « " +
                                         shown(reinterpret_cast<const char*>(root->name)) + " »).");

  Invoice inv;
  inv.profile = profileOf(textOf(path(child(root, kNsRsm, "ExchangedDocumentContext"),
                                      {"GuidelineSpecifiedDocumentContextParameter", "ID"})));

  const xmlNode* document = child(root, kNsRsm, "ExchangedDocument");
  inv.number = textOf(child(document, kNsRam, "ID"));
  if (inv.number.empty()) return refuse("FACTURX_SANS_NUMERO", "Facture sans numéro : le XML ne porte pas de numéro de facture.");
  inv.typeCode = textOf(child(document, kNsRam, "TypeCode"));

  // The date text sits in the udt namespace, unlike its parents, which is why path cannot be used
  // here.
  const xmlNode* dateNode = child(child(document, kNsRam, "IssueDateTime"), kNsUdt, "DateTimeString");
  const std::string rawDate = textOf(dateNode);
  if (rawDate.empty()) return refuse("FACTURX_SANS_DATE", "Facture sans date d'émission.");
  const std::string format = attribute(dateNode, "format");
  // Only the compact year, month, day form is accepted, named by format 102 or by no format at
  // all. Another declared format is refused without trying to read the text.
  const auto iso = (format.empty() || format == "102") ? date::compactToIso(rawDate) : std::nullopt;
  if (!iso) return refuse("FACTURX_DATE_ILLISIBLE", "Date de facture illisible : « " + shown(rawDate) + " » (attendu AAAAMMJJ).");
  inv.issueDate = *iso;

  const xmlNode* transaction = child(root, kNsRsm, "SupplyChainTradeTransaction");
  const xmlNode* agreement = child(transaction, kNsRam, "ApplicableHeaderTradeAgreement");
  const xmlNode* seller = child(agreement, kNsRam, "SellerTradeParty");
  inv.sellerName = textOf(child(seller, kNsRam, "Name"));
  inv.sellerVat = vatNumberOf(seller);
  inv.sellerSiren = sirenOf(seller, inv.sellerVat);
  inv.buyerName = textOf(path(agreement, {"BuyerTradeParty", "Name"}));

  const xmlNode* settlement = child(transaction, kNsRam, "ApplicableHeaderTradeSettlement");
  // Read before the sums, since inCurrency needs it to choose between amounts given in several
  // currencies.
  inv.currency = text::toUpper(textOf(child(settlement, kNsRam, "InvoiceCurrencyCode")));

  for (const auto* tax : children(settlement, kNsRam, "ApplicableTradeTax")) {
    auto amount = amountOf(child(tax, kNsRam, "CalculatedAmount"), "montant de TVA par taux");
    if (!amount.ok()) return amount.refusal();
    auto rate = amountOf(child(tax, kNsRam, "RateApplicablePercent"), "taux de TVA");
    if (!rate.ok()) return rate.refusal();
    // A missing rate or amount counts as 0 and the row is kept, so the breakdown follows the file
    // row by row, repeated rates included.
    inv.vatBreakdown.emplace_back(rate.value().value_or(0.0), amount.value().value_or(0.0));
    const std::string category = text::toUpper(textOf(child(tax, kNsRam, "CategoryCode")));
    if (!category.empty() && std::find(inv.vatCategories.begin(), inv.vatCategories.end(), category) == inv.vatCategories.end())
      inv.vatCategories.push_back(category);
  }
  // Two rows at 20 with different categories still make a single rate. Without any row vatRate
  // stays empty instead of becoming 0.
  if (!inv.vatBreakdown.empty()) {
    const double first = inv.vatBreakdown.front().first;
    const bool single = std::all_of(inv.vatBreakdown.begin(), inv.vatBreakdown.end(),
                                    [&](const auto& b) { return sameRate(b.first, first); });
    if (single) inv.vatRate = first;
  }

  const xmlNode* sums = child(settlement, kNsRam, "SpecifiedTradeSettlementHeaderMonetarySummation");
  auto total = amountOf(inCurrency(children(sums, kNsRam, "GrandTotalAmount"), inv.currency), "total TTC");
  if (!total.ok()) return total.refusal();
  if (!total.value()) return refuse("FACTURX_SANS_TOTAL", "Facture sans montant total TTC.");
  inv.total = *total.value();

  auto vat = amountOf(inCurrency(children(sums, kNsRam, "TaxTotalAmount"), inv.currency), "TVA");
  if (!vat.ok()) return vat.refusal();
  // The printed VAT total wins. The sum of the rows serves only when it is absent: 20.00 and 5.50
  // give 25.50, rounded to remove binary residue.
  if (vat.value()) {
    inv.vat = *vat.value();
  } else {
    for (const auto& b : inv.vatBreakdown) inv.vat += b.second;
    inv.vat = money::roundCents(inv.vat);
  }

  auto net = amountOf(inCurrency(children(sums, kNsRam, "TaxBasisTotalAmount"), inv.currency), "total HT");
  if (!net.ok()) return net.refusal();
  // Without a printed net amount it is what remains of the total: 120.00 less 20.00 gives 100.00.
  inv.net = net.value() ? *net.value() : money::roundCents(inv.total - inv.vat);

  // The sign counts as well as the code: an invoice coded 380 with a total of -120 is a credit
  // note.
  inv.creditNote = creditNoteCode(inv.typeCode) || inv.total < 0;

  // Compared in whole cents, so no tolerance is needed: 10000 + 2000 against 12001 is refused,
  // while binary noise in the doubles has no effect.
  if (money::toCents(inv.net) + money::toCents(inv.vat) != money::toCents(inv.total))
    return refuse("FACTURX_INCOHERENTE", "Facture incohérente : HT " + text::formatMoney(inv.net) + " + TVA " +
                                             text::formatMoney(inv.vat) + " ≠ TTC " + text::formatMoney(inv.total) + ".");
  return inv;
}

// Adds the file name to refusals from either stage; the stages themselves do not know it.
Result<Invoice> readInvoice(std::string_view fileBytes, std::string_view fileName) {
  auto xml = extractInvoiceXml(fileBytes);
  if (!xml.ok()) return titled(xml.refusal(), fileName);
  auto invoice = parseInvoiceXml(xml.value());
  if (!invoice.ok()) return titled(invoice.refusal(), fileName);
  return invoice;
}

// For 100.00 net and 20.00 VAT this gives a debit of 100 on the empty account, a debit of 20 on
// the VAT account and a credit of 120 on the supplier. A credit note gives the same amounts on the
// opposite sides.
Json invoiceOd(const Invoice& invoice, const InvoiceOdOptions& options) {
  // A negative invoice is a credit note printed with signs: the OD works on its magnitudes.
  const double sign = invoice.total < 0 ? -1.0 : 1.0;
  // With net -100 and VAT -20 the sign is -1, giving 10000 and 2000 cents. The direction of the
  // entry then comes from creditNote alone.
  const std::int64_t net = money::toCents(sign * invoice.net);
  const std::int64_t vat = money::toCents(sign * invoice.vat);
  const std::int64_t total = net + vat;
  // Without a VAT account or without VAT there is no VAT line, and the first line below carries
  // the full total instead of the net, so the entry still balances.
  const bool vatLine = !options.vatAccount.empty() && vat != 0;
  const bool expenseOnDebit = !invoice.creditNote;

  Json lines = Json::array();
  lines.push_back(line("", vatLine ? net : total, expenseOnDebit));
  if (vatLine) lines.push_back(line(options.vatAccount, vat, expenseOnDebit));
  Json supplier = line(options.supplierAccount, total, !expenseOnDebit);
  supplier["compAuxLib"] = invoice.sellerName;
  lines.push_back(std::move(supplier));

  std::string label = (invoice.creditNote ? "Avoir " : "Facture ") + invoice.number;
  if (!invoice.sellerName.empty()) label += " — " + invoice.sellerName;
  // Amounts are not converted; the label is where a reader of the journal sees that they are in
  // another currency.
  if (!invoice.currency.empty() && invoice.currency != "EUR") label += " (montants en " + invoice.currency + ")";

  Json breakdown = Json::array();
  for (const auto& [rate, amount] : invoice.vatBreakdown) breakdown.push_back(Json{{"taux", rate}, {"montant", amount}});
  // The three sums are stored with the sign already applied, while the breakdown keeps the amounts
  // as printed: a credit note printed in negatives has "tva" 20 beside a breakdown of -20.
  Json facturx{{"fournisseur", invoice.sellerName},
               {"siren", invoice.sellerSiren},
               {"numeroTva", invoice.sellerVat},
               {"profil", invoice.profile},
               {"taux", invoice.vatRate ? Json(*invoice.vatRate) : Json(nullptr)},
               {"avoir", invoice.creditNote},
               {"regimeTva", options.vatRegime.empty() ? Json(nullptr) : Json(options.vatRegime)},
               {"typeCode", invoice.typeCode},
               {"devise", invoice.currency},
               {"ht", money::fromCents(net)},
               {"tva", money::fromCents(vat)},
               {"ttc", money::fromCents(total)},
               {"ventilationTva", std::move(breakdown)},
               {"categoriesTva", invoice.vatCategories}};

  return Json{{"date", invoice.issueDate},
              {"label", label},
              {"pieceRef", invoice.number},
              {"journal", "OD"},
              {"lines", std::move(lines)},
              {"meta", Json{{"facturx", std::move(facturx)}}}};
}

}  // namespace corvanel::import
