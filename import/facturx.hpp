#pragma once
// Electronic invoices (Factur-X / ZUGFeRD): the CII XML, alone or attached to a PDF, read into an invoice and
// turned into a draft OD. Every byte comes from outside: no DTD, no entity, no network, bounded sizes, and
// a French refusal for anything that does not read.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace corvanel::import {

// Larger files are refused before any parsing, and so is a larger XML inflated out of a PDF.
inline constexpr std::size_t kMaxInvoiceBytes = 20u * 1024u * 1024u;

struct Invoice {
  std::string number, issueDate /*YYYY-MM-DD*/, sellerName, sellerSiren, sellerVat, buyerName, profile, currency;
  std::string typeCode;  // 380, 381, 384, 389…
  bool creditNote = false;
  // As printed on the invoice (a credit note usually prints positive amounts, some print negative ones).
  double net = 0, vat = 0, total = 0;
  std::optional<double> vatRate;                          // when the invoice carries a single rate
  std::vector<std::pair<double, double>> vatBreakdown;    // rate, amount
  std::vector<std::string> vatCategories;                 // distinct VAT category codes: S, AE, K, G, E, Z, O…

  Json toJson() const;
};

// The CII XML (urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:100) of a Factur-X / ZUGFeRD
// invoice, from XML bytes or from a PDF carrying it as an attachment (factur-x.xml, zugferd-invoice.xml,
// xrechnung.xml, or the first .xml attachment). Sniffs %PDF- against XML.
Result<std::string> extractInvoiceXml(std::string_view fileBytes);

// Reads the invoice; refuses a document that is not CII, lacks number, date or total, carries an
// unreadable amount, or whose net plus VAT misses the total by a cent or more.
Result<Invoice> parseInvoiceXml(std::string_view xml);

// Both of the above; a refusal carries the file name in its title.
Result<Invoice> readInvoice(std::string_view fileBytes, std::string_view fileName);

struct InvoiceOdOptions {
  // The suggested deductible VAT account; empty when VAT is not deductible, which puts it on the net line.
  std::string vatAccount = "44566";
  std::string supplierAccount = "401";
  // The company's VAT regime on the invoice date, as the VAT module decides it; null in meta when empty.
  std::string vatRegime;
};

// The OD fields to create: {date, label, pieceRef, journal "OD", lines, meta {facturx {…}}}, not validated.
// ledger::addOd does not take meta: the caller writes the other fields through it, then stores meta.
// Lines: net on an empty account, VAT on the VAT account when above 0.005, total on 401 with the supplier
// as compAuxLib; a credit note swaps debit and credit. The 401 line is net + VAT so the OD always balances.
Json invoiceOd(const Invoice& invoice, const InvoiceOdOptions& options = {});

}  // namespace corvanel::import
