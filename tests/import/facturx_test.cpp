/*
 * Checks how an electronic invoice becomes an accounting entry: CII XML is parsed into an Invoice,
 * a PDF first gives up its embedded XML, and invoiceOd turns the result into the JSON fields of an
 * entry. Most cases start from a fixture on disk, changed by text replacement, while the PDFs are
 * built in memory with qpdf. Refusals are compared by code, and by message where the wording
 * counts. Damaged, oversized and hostile inputs must end in a refusal, and the last test passes
 * the fields on to addOd in a demonstration company.
 */
#include "import/facturx.hpp"

#include <gtest/gtest.h>

// qpdf's headers read this macro, so it has to stand before the first of them; at 4 they leave out
// the old PointerHolder type and work with std::shared_ptr.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFEFStreamObjectHelper.hh>
#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <qpdf/QPDFFileSpecObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/ids.hpp"
#include "ledger/demo.hpp"
#include "ledger/entries.hpp"

using namespace corvanel;
using namespace corvanel::import;

namespace {

// Read in binary so that the bytes can be compared with what comes back out of a PDF. A missing
// file would read as an empty string, hence the check that names it.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(CORVANEL_SOURCE_DIR) + "/tests/import/fixtures/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_FALSE(ss.str().empty()) << name;
  return ss.str();
}

// Changes the first occurrence only. Text that is not found fails the test, since the case would
// otherwise run on the unchanged invoice and prove nothing.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  const auto at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// A one-page-less PDF carrying the given attachments in its EmbeddedFiles name tree.
std::string pdfWith(const std::vector<std::pair<std::string, std::string>>& attachments) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFEmbeddedFileDocumentHelper embedded(pdf);
  for (const auto& [name, data] : attachments) {
    auto stream = QPDFEFStreamObjectHelper::createEFStream(pdf, data);
    stream.setSubtype("text/xml");
    // The name is both the key in the name tree and the file name in the specification; a second
    // attachment of the same name would replace the first.
    embedded.replaceEmbeddedFile(name, QPDFFileSpecObjectHelper::createFileSpec(pdf, name, stream));
  }
  QPDFWriter writer(pdf);
  writer.setOutputMemory();
  // The size limit test depends on this: its long run of spaces must shrink to a small PDF.
  writer.setCompressStreams(true);
  writer.write();
  auto buffer = writer.getBufferSharedPointer();
  // Built with an explicit length, because compressed streams can contain zero bytes.
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// The standard fixes the sequence of mt19937, so a seed gives the same bytes on every platform and
// a failure can be replayed.
std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

// For XML that must be accepted. A refusal fails the test with its message, and an empty Invoice
// is returned so that value() is not called on a refusal.
Invoice parsed(const std::string& xml) {
  auto r = parseInvoiceXml(xml);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.refusal().message);
  return r.ok() ? r.value() : Invoice{};
}

// An invoice accepted by mistake gives "accepted", which matches no refusal code and reads clearly
// in the failure output.
std::string refusalCode(const Result<Invoice>& r) { return r.ok() ? "accepted" : r.refusal().code; }

// ----- XML -----------------------------------------------------------------------------------------------

TEST(FacturXXml, ReadsTheMinimumProfile) {
  const Invoice inv = parsed(fixture("minimal.xml"));
  EXPECT_EQ(inv.number, "F-2025-0042");
  EXPECT_EQ(inv.issueDate, "2025-03-14");
  EXPECT_EQ(inv.sellerName, "Papeterie Martin & Fils");
  EXPECT_EQ(inv.sellerSiren, "123456789");
  EXPECT_EQ(inv.sellerVat, "FR32123456789");
  EXPECT_EQ(inv.buyerName, "SCI Les Tilleuls");
  EXPECT_EQ(inv.profile, "minimum");
  EXPECT_EQ(inv.currency, "EUR");
  EXPECT_FALSE(inv.creditNote);
  EXPECT_DOUBLE_EQ(inv.net, 100);
  EXPECT_DOUBLE_EQ(inv.vat, 20);
  EXPECT_DOUBLE_EQ(inv.total, 120);
  // 20 of VAT on 100 would suggest a rate of 20, but the rate stays unset: it is not worked out
  // from the totals.
  EXPECT_FALSE(inv.vatRate);
  EXPECT_TRUE(inv.vatBreakdown.empty());
}

TEST(FacturXXml, MatchesNamespacesWhateverThePrefixes) {
  const Invoice inv = parsed(fixture("en16931_two_rates.xml"));
  EXPECT_EQ(inv.number, "2025/INV/0007");
  EXPECT_EQ(inv.issueDate, "2025-11-30");
  EXPECT_EQ(inv.profile, "en16931");
  EXPECT_EQ(inv.sellerName, "Librairie du Centre");
  EXPECT_EQ(inv.sellerSiren, "987654321");   // from the SIRET
  EXPECT_EQ(inv.sellerVat, "FR61987654321");  // the VA registration, not the FC one
  // Line-level taxes carry no amount and must not count.
  ASSERT_EQ(inv.vatBreakdown.size(), 2u);
  // Each pair is a rate and its VAT amount: 200 at 20 and 11 at 5.5 add up to the 211 of VAT
  // below. With two rates there is no single vatRate to give.
  EXPECT_DOUBLE_EQ(inv.vatBreakdown[0].first, 20);
  EXPECT_DOUBLE_EQ(inv.vatBreakdown[0].second, 200);
  EXPECT_DOUBLE_EQ(inv.vatBreakdown[1].first, 5.5);
  EXPECT_DOUBLE_EQ(inv.vatBreakdown[1].second, 11);
  EXPECT_FALSE(inv.vatRate);
  // Two rates, one category: it is listed once, not once per rate.
  EXPECT_EQ(inv.vatCategories, std::vector<std::string>{"S"});
  EXPECT_DOUBLE_EQ(inv.net, 1200);
  EXPECT_DOUBLE_EQ(inv.vat, 211);
  EXPECT_DOUBLE_EQ(inv.total, 1411);
}

TEST(FacturXXml, ReadsACreditNote) {
  const Invoice inv = parsed(fixture("credit_note_381.xml"));
  EXPECT_TRUE(inv.creditNote);
  EXPECT_EQ(inv.typeCode, "381");
  EXPECT_EQ(inv.profile, "basic");
  EXPECT_EQ(inv.sellerSiren, "123456789");  // from the French VAT number
  // A single rate in the document, so vatRate is filled in, unlike in the two-rate invoice.
  ASSERT_TRUE(inv.vatRate);
  EXPECT_DOUBLE_EQ(*inv.vatRate, 20);
}

// The three amounts change sign together, so that -100 + -20 = -120 still adds up and the invoice
// is not refused as incoherent. The sign alone makes it a credit note, and the Invoice keeps it:
// the total stays -120.
TEST(FacturXXml, ANegativeTotalIsACreditNote) {
  std::string xml = fixture("minimal.xml");
  xml = replaced(xml, "<ram:TaxBasisTotalAmount>100.00", "<ram:TaxBasisTotalAmount>-100.00");
  xml = replaced(xml, ">20.00</ram:TaxTotalAmount>", ">-20.00</ram:TaxTotalAmount>");
  xml = replaced(xml, "<ram:GrandTotalAmount>120.00", "<ram:GrandTotalAmount>-120.00");
  const Invoice inv = parsed(xml);
  EXPECT_TRUE(inv.creditNote);
  EXPECT_DOUBLE_EQ(inv.total, -120);
}

TEST(FacturXXml, TakesTheTaxTotalInTheInvoiceCurrency) {
  std::string xml = fixture("minimal.xml");
  xml = replaced(xml, ">EUR</ram:InvoiceCurrencyCode>", ">USD</ram:InvoiceCurrencyCode>");
  // The euro amount comes first on purpose: taking the first one would give 18.40, which does not
  // fit 100 + VAT = 120.
  xml = replaced(xml, "<ram:TaxTotalAmount currencyID=\"EUR\">20.00</ram:TaxTotalAmount>",
                 "<ram:TaxTotalAmount currencyID=\"EUR\">18.40</ram:TaxTotalAmount>"
                 "<ram:TaxTotalAmount currencyID=\"USD\">20.00</ram:TaxTotalAmount>");
  const Invoice inv = parsed(xml);
  EXPECT_DOUBLE_EQ(inv.vat, 20);
  // The amounts are not converted, so the label says which currency they are in.
  EXPECT_EQ(invoiceOd(inv)["label"], "Facture F-2025-0042 — Papeterie Martin & Fils (montants en USD)");
}

TEST(FacturXXml, RefusesMissingOrUnreadableData) {
  const std::string xml = fixture("minimal.xml");
  // An identifier made of a blank counts as missing.
  auto r = parseInvoiceXml(replaced(xml, "<ram:ID>F-2025-0042</ram:ID>", "<ram:ID> </ram:ID>"));
  EXPECT_EQ(refusalCode(r), "FACTURX_SANS_NUMERO");
  r = parseInvoiceXml(replaced(xml, ">20250314<", "><"));
  EXPECT_EQ(refusalCode(r), "FACTURX_SANS_DATE");
  // Eight digits in the right shape, but 31 February does not exist: unreadable, which is a
  // different code from a missing date.
  r = parseInvoiceXml(replaced(xml, ">20250314<", ">20250231<"));
  EXPECT_EQ(refusalCode(r), "FACTURX_DATE_ILLISIBLE");
  r = parseInvoiceXml(replaced(xml, "<ram:GrandTotalAmount>120.00</ram:GrandTotalAmount>", ""));
  EXPECT_EQ(refusalCode(r), "FACTURX_SANS_TOTAL");
  EXPECT_EQ(r.refusal().message, "Facture sans montant total TTC.");

  // Decimal commas and spaces are refused rather than guessed at. "1e2", "inf" and "0x10" are
  // forms that strtod would accept, so the amount needs a stricter reading than that.
  for (const char* bad : {"1 234,56", "120,00", "1e2", "inf", "0x10", "12.3.4", "-"}) {
    r = parseInvoiceXml(replaced(xml, "<ram:GrandTotalAmount>120.00", std::string("<ram:GrandTotalAmount>") + bad));
    EXPECT_EQ(refusalCode(r), "FACTURX_MONTANT_ILLISIBLE") << bad;
  }
  // r still holds the result of the last round, so this message quotes "-"; adding a value at the
  // end of the list changes it.
  EXPECT_EQ(r.refusal().message, "Montant illisible dans la facture (total TTC) : « - ».");
}

TEST(FacturXXml, RefusesAnIncoherentInvoice) {
  // 100 + 20 makes 120, so one cent too many is enough for a refusal.
  const auto r = parseInvoiceXml(replaced(fixture("minimal.xml"), "<ram:GrandTotalAmount>120.00", "<ram:GrandTotalAmount>120.01"));
  ASSERT_FALSE(r.ok());
  // The message writes amounts with a decimal comma and a no-break space before the euro sign; an
  // ordinary space would not compare equal.
  EXPECT_EQ(r.refusal().message, "Facture incohérente : HT 100,00\u00a0€ + TVA 20,00\u00a0€ ≠ TTC 120,01\u00a0€.");
  // Sub-cent noise is not incoherence.
  EXPECT_TRUE(parseInvoiceXml(replaced(fixture("minimal.xml"), "<ram:GrandTotalAmount>120.00", "<ram:GrandTotalAmount>120.001")).ok());
}

TEST(FacturXXml, RefusesXmlThatIsNotCii) {
  auto r = parseInvoiceXml(
      "<Invoice xmlns=\"urn:example:autre-format\"><ID>1</ID></Invoice>");
  EXPECT_EQ(refusalCode(r), "FACTURX_PAS_CII");
  // The right local name in another namespace is not a CII invoice either.
  r = parseInvoiceXml(replaced(fixture("minimal.xml"), "CrossIndustryInvoice:100\"", "CrossIndustryInvoice:999\""));
  EXPECT_EQ(refusalCode(r), "FACTURX_PAS_CII");
}

// ----- PDF -----------------------------------------------------------------------------------------------

TEST(FacturXPdf, ReadsTheEmbeddedInvoice) {
  const std::string pdf = pdfWith({{"factur-x.xml", fixture("minimal.xml")}});
  ASSERT_EQ(pdf.substr(0, 5), "%PDF-");
  auto xml = extractInvoiceXml(pdf);
  ASSERT_TRUE(xml.ok()) << xml.refusal().message;
  // The attachment comes back byte for byte, after being compressed and inflated again.
  EXPECT_EQ(xml.value(), fixture("minimal.xml"));
  auto inv = readInvoice(pdf, "facture.pdf");
  ASSERT_TRUE(inv.ok());
  // The PDF route must give the same invoice as parsing the XML directly, field by field in its
  // JSON form.
  EXPECT_EQ(inv.value().toJson(), parsed(fixture("minimal.xml")).toJson());
}

// The annex is attached first and also sorts first, so picking the first .xml would read the wrong
// document. The second half shows the fallback: the text file is passed over and the extension is
// matched in capitals too.
TEST(FacturXPdf, PrefersTheInvoiceAttachmentByName) {
  const std::string pdf =
      pdfWith({{"a-annexe.xml", "<annexe/>"}, {"ZUGFeRD-invoice.xml", fixture("credit_note_381.xml")}});
  auto inv = readInvoice(pdf, "avoir.pdf");
  ASSERT_TRUE(inv.ok()) << inv.refusal().message;
  EXPECT_EQ(inv.value().number, "AV-2025-003");
  // Without a known name, the first .xml attachment.
  inv = readInvoice(pdfWith({{"notes.txt", "bonjour"}, {"facture.XML", fixture("minimal.xml")}}), "f.pdf");
  ASSERT_TRUE(inv.ok()) << inv.refusal().message;
  EXPECT_EQ(inv.value().number, "F-2025-0042");
}

TEST(FacturXPdf, RefusesAPdfWithoutXmlAttachment) {
  auto r = readInvoice(pdfWith({}), "scan.pdf");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.refusal().code, "FACTURX_PDF_SANS_XML");
  // The file name given to readInvoice ends up in the title of the refusal.
  EXPECT_EQ(r.refusal().title, "Import de « scan.pdf »");
  EXPECT_EQ(refusalCode(readInvoice(pdfWith({{"photo.jpg", "\xFF\xD8\xFF"}}), "x.pdf")), "FACTURX_PDF_SANS_XML");
}

TEST(FacturXPdf, StopsAnAttachmentThatInflatesPastTheLimit) {
  // The two tags add seven characters to kMaxInvoiceBytes, so the inflated attachment is just past
  // the limit.
  const std::string huge = "<a>" + std::string(kMaxInvoiceBytes, ' ') + "</a>";
  const std::string pdf = pdfWith({{"factur-x.xml", huge}});
  ASSERT_LT(pdf.size(), kMaxInvoiceBytes / 100);  // compressed: only the inflated size is at stake
  const auto r = readInvoice(pdf, "bombe.pdf");
  ASSERT_FALSE(r.ok());
  // Refused while inflating, not after holding the whole attachment.
  EXPECT_EQ(r.refusal().message,
            "La pièce jointe XML de ce PDF dépasse 20 Mo une fois décompressée : elle n'est pas importée.");
}

TEST(FacturXPdf, SurvivesDamagedPdfs) {
  const std::string pdf = pdfWith({{"factur-x.xml", fixture("minimal.xml")}});
  // The shortest cut keeps the "%PDF-" signature and one more character; the longest loses only
  // the end, where a PDF reader looks for the position of the cross-reference table.
  for (std::size_t cut : {std::size_t{6}, pdf.size() / 3, pdf.size() / 2, pdf.size() - 40}) {
    const auto r = readInvoice(pdf.substr(0, cut), "coupe.pdf");
    // qpdf may rebuild a cut file; whatever it finds must still be the invoice or a refusal.
    if (r.ok()) {
      EXPECT_EQ(r.value().number, "F-2025-0042");
    }
  }
  // The header presents the noise as a PDF, so it cannot be refused merely for lacking the
  // signature.
  EXPECT_FALSE(readInvoice("%PDF-1.7\n" + randomBytes(8192, 7), "bruit.pdf").ok());
}

// ----- hostile input -------------------------------------------------------------------------------------

TEST(FacturXHostile, RefusesAnEntityBombWithoutExpandingIt) {
  // Nested entities grow exponentially when expanded, so the time taken shows whether that was
  // attempted. The steady clock is not moved by changes to the system time.
  const auto start = std::chrono::steady_clock::now();
  const auto r = readInvoice(fixture("hostile_billion_laughs.xml"), "lol.xml");
  EXPECT_EQ(refusalCode(r), "FACTURX_XML_DTD");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(FacturXHostile, NeverReadsAnExternalEntity) {
  const auto r = readInvoice(fixture("hostile_xxe.xml"), "xxe.xml");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.refusal().code, "FACTURX_XML_DTD");
  // The message must not repeat text from a file the entity points at; "root" is a word that a
  // Unix account file would bring in.
  EXPECT_EQ(r.refusal().message.find("root"), std::string::npos);
  // The same file pointing at the network, through an external DTD.
  const std::string external = replaced(fixture("minimal.xml"), "?>", "?><!DOCTYPE x SYSTEM \"http://127.0.0.1:9/x.dtd\">");
  // A DOCTYPE that only names an external DTD, with no entity declared in it, gets the same code.
  EXPECT_EQ(refusalCode(parseInvoiceXml(external)), "FACTURX_XML_DTD");
}

TEST(FacturXHostile, RefusesAnOversizedFileUnread) {
  // The padding sits in a comment after the invoice, so the size is the reason left to refuse it.
  const std::string big = fixture("minimal.xml") + "<!--" + std::string(kMaxInvoiceBytes, 'x') + "-->";
  const auto r = readInvoice(big, "gros.xml");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.refusal().code, "FACTURX_TROP_VOLUMINEUX");
  EXPECT_NE(r.refusal().message.find("20 Mo"), std::string::npos);
}

TEST(FacturXHostile, RefusesTruncatedAndRandomInput) {
  const std::string xml = fixture("minimal.xml");
  EXPECT_EQ(refusalCode(readInvoice(xml.substr(0, xml.size() / 2), "f.xml")), "FACTURX_XML_ILLISIBLE");
  // An empty file has nothing to recognise it by: its format is unknown, where the half invoice
  // above is XML that cannot be read.
  EXPECT_EQ(refusalCode(readInvoice("", "vide.xml")), "FACTURX_FORMAT_INCONNU");
  std::string deep;
  // 100,000 elements opened and none closed: only 300,000 characters, far below the size limit,
  // but a depth that must end in a refusal and not in an exhausted stack.
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  EXPECT_EQ(refusalCode(readInvoice(deep, "profond.xml")), "FACTURX_XML_ILLISIBLE");
  // These four bytes are the signature of a ZIP archive.
  const auto r = readInvoice("PK\x03\x04 not an invoice", "f.zip");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.refusal().message,
            "Ce fichier n'est pas une facture électronique Factur-X (ni XML CII, ni PDF qui en contient un).");
  for (unsigned seed = 1; seed <= 20; ++seed) {
    const std::string noise = randomBytes(4096, seed);
    EXPECT_FALSE(readInvoice(noise, "bruit.bin").ok());
    // With a leading "<" the same noise looks like the start of markup, so it is tried both ways.
    EXPECT_FALSE(readInvoice("<" + noise, "bruit.xml").ok());
  }
}

// ----- OD ------------------------------------------------------------------------------------------------

TEST(FacturXOd, BuildsAPurchaseOd) {
  const Json od = invoiceOd(parsed(fixture("minimal.xml")));
  EXPECT_EQ(od["date"], "2025-03-14");
  EXPECT_EQ(od["label"], "Facture F-2025-0042 — Papeterie Martin & Fils");
  EXPECT_EQ(od["pieceRef"], "F-2025-0042");
  EXPECT_EQ(od["journal"], "OD");
  // The fields make no claim about validation; once added to the journal, the entry has a null
  // there.
  EXPECT_FALSE(od.contains("validated"));
  // 100 + 20 on the debit side equals 120 on the credit side. The charge account is left blank,
  // and the supplier's name goes on the 401 line.
  EXPECT_EQ(od["lines"], Json::parse(R"([
    {"account": "", "debit": 100, "credit": 0},
    {"account": "44566", "debit": 20, "credit": 0},
    {"account": "401", "debit": 0, "credit": 120, "compAuxLib": "Papeterie Martin & Fils"}])"));
  const Json& meta = od["meta"]["facturx"];
  EXPECT_EQ(meta["fournisseur"], "Papeterie Martin & Fils");
  EXPECT_EQ(meta["siren"], "123456789");
  EXPECT_EQ(meta["numeroTva"], "FR32123456789");
  EXPECT_EQ(meta["profil"], "minimum");
  EXPECT_TRUE(meta["taux"].is_null());
  EXPECT_EQ(meta["avoir"], false);
  // Null unless the third setting is given, in which case it is copied into the metadata as it
  // stands.
  EXPECT_TRUE(meta["regimeTva"].is_null());
  EXPECT_EQ(invoiceOd(parsed(fixture("minimal.xml")), {"44566", "401", "mensuel_ca3"})["meta"]["facturx"]["regimeTva"],
            "mensuel_ca3");
}

TEST(FacturXOd, ACreditNoteSwapsDebitAndCredit) {
  const Json od = invoiceOd(parsed(fixture("credit_note_381.xml")));
  EXPECT_EQ(od["label"], "Avoir AV-2025-003 — Papeterie Martin & Fils");
  // The sides are swapped and still balance: 20.83 + 4.17 = 25.
  EXPECT_EQ(od["lines"], Json::parse(R"([
    {"account": "", "debit": 0, "credit": 20.83},
    {"account": "44566", "debit": 0, "credit": 4.17},
    {"account": "401", "debit": 25, "credit": 0, "compAuxLib": "Papeterie Martin & Fils"}])"));
  EXPECT_EQ(od["meta"]["facturx"]["avoir"], true);
  EXPECT_EQ(od["meta"]["facturx"]["taux"], 20);

  // Printed with negative amounts, it books the same way.
  std::string xml = fixture("minimal.xml");
  xml = replaced(xml, "<ram:TaxBasisTotalAmount>100.00", "<ram:TaxBasisTotalAmount>-100.00");
  xml = replaced(xml, ">20.00</ram:TaxTotalAmount>", ">-20.00</ram:TaxTotalAmount>");
  xml = replaced(xml, "<ram:GrandTotalAmount>120.00", "<ram:GrandTotalAmount>-120.00");
  // -100, -20 and -120 become positive amounts on the opposite side: no line carries a negative
  // figure.
  EXPECT_EQ(invoiceOd(parsed(xml))["lines"], Json::parse(R"([
    {"account": "", "debit": 0, "credit": 100},
    {"account": "44566", "debit": 0, "credit": 20},
    {"account": "401", "debit": 120, "credit": 0, "compAuxLib": "Papeterie Martin & Fils"}])"));
}

TEST(FacturXOd, LeavesOutAZeroVatLine) {
  std::string xml = fixture("minimal.xml");
  // The total goes down to 100 with the VAT, otherwise the invoice would be refused as incoherent
  // before any entry is built.
  xml = replaced(xml, ">20.00</ram:TaxTotalAmount>", ">0.00</ram:TaxTotalAmount>");
  xml = replaced(xml, "<ram:GrandTotalAmount>120.00", "<ram:GrandTotalAmount>100.00");
  const Json lines = invoiceOd(parsed(xml))["lines"];
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["account"], "401");
  EXPECT_EQ(lines[1]["credit"], 100);

  // With no deductible VAT account, the VAT stays in the charge.
  const Json merged = invoiceOd(parsed(fixture("en16931_two_rates.xml")), {"", "401", "franchise"})["lines"];
  // The first setting, the VAT account, is empty: 1200 + 211 = 1411 goes on one debit line, and
  // the entry still balances.
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0]["debit"], 1411);
  EXPECT_EQ(merged[1]["credit"], 1411);
}

TEST(FacturXOd, IsAcceptedByTheJournal) {
  auto rng = ids::seededRng(3);
  // The instant and the date string name the same day, 15 June 2025.
  ledger::OpContext ctx{1749981600000, "2025-06-15", *rng};
  auto created = ledger::addDemoCompany(store::Workspace{}, ctx);
  ASSERT_TRUE(created.ok());
  Json fields = invoiceOd(parsed(fixture("en16931_two_rates.xml")));
  // Only the journal fields are handed to addOd.
  fields.erase("meta");
  auto added = ledger::addOd(created.value().workspace, created.value().id, fields, ledger::Author{}, ctx);
  ASSERT_TRUE(added.ok()) << added.refusal().message;
  const auto [ws, odId] = std::move(added).value();
  const Json& ods = ws.find(created.value().id)->record["odManuelles"];
  // The new entry is the last of the list. It is a reference into ws, which has to outlive it.
  const Json& od = ods.back();
  EXPECT_EQ(od["id"], odId);
  EXPECT_TRUE(od["validated"].is_null());
  // Later than the context's 15 June, and accepted all the same.
  EXPECT_EQ(od["date"], "2025-11-30");
  EXPECT_EQ(od["pieceRef"], "2025/INV/0007");
  // The line with the blank account is kept, so an entry can be added before its charge account is
  // chosen.
  ASSERT_EQ(od["lines"].size(), 3u);
  EXPECT_EQ(od["lines"][1]["account"], "44566");
  EXPECT_EQ(od["lines"][1]["debit"], 211);
  EXPECT_EQ(od["lines"][2]["compAuxLib"], "Librairie du Centre");
}

}  // namespace
