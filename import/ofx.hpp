#pragma once
// Bank statements as files: the text of a statement file whatever its charset, routing between OFX and FEC,
// the OFX reader (1.x SGML with unclosed tags and 2.x XML, by the same tag rules) and the OFX writer.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace corvanel::import {

// Text of a statement file: CHARSET sniffing in the first 300 bytes, strict decoding, lenient fallback.
// Never fails; the result is always valid UTF-8.
std::string decodeStatementBytes(std::string_view bytes);

// FEC sniffing of the first line (byte-order mark removed; split on tab, else "|", else ";", else "|";
// at least two known column names once accents are folded, lower-cased and trimmed).
bool isFecText(std::string_view text);

// "<OFX>" in any letter case (routing only; the parser itself wants capitals).
bool hasOfxTag(std::string_view text);

// A transaction block of the file that did not become a line, and why (French).
struct OfxUnreadLine {
  std::size_t line = 0;  // line of the file where its <STMTTRN> opens, from 1
  std::string fitid;     // as written, possibly empty
  std::string date;      // DTPOSTED as written
  std::string amount;    // TRNAMT as written
  std::string name;
  std::string reason;
  Json toJson() const;  // {ligne, fitid, date, montant, libelle, motif}
};

// Something the user must know about a file that was read: cut short, lines without FITID, a status
// warning from the bank, investment transactions left out.
struct OfxNotice {
  std::string code;  // FICHIER_TRONQUE, SANS_FITID, STATUT_BANQUE, OPERATIONS_TITRES
  std::string message;
  std::vector<std::size_t> lines;  // lines of the file concerned, when any
  Json toJson() const;             // {code, message, lignes}
};

// A STATUS aggregate of the answer (sign-on or statement).
struct OfxStatus {
  bool signon = false;  // inside SONRS, else a statement's answer
  std::string code, severity, message;
  bool error() const;   // severity ERROR, or a non-zero code without INFO or WARN
  // "à la connexion : code 15500, identifiant ou mot de passe refusé (« Invalid signon »)"
  std::string describe() const;
};

struct OfxRead {
  // {bank: {id, name, branch, account, type}, period: {start, end}, balance (number|null), balanceDate,
  //  currency, transactions: [{fitid, type, date, amount, name, memo}]}, transactions sorted by date then
  // fitid. Only lines with a real calendar date and a finite amount to the cent are in it.
  Json statement;
  std::size_t blocks = 0;  // <STMTTRN> blocks met
  std::vector<OfxUnreadLine> unread;
  std::vector<OfxNotice> warnings;
  std::vector<OfxStatus> statuses;       // every status of the answer, in file order
  std::size_t investmentTransactions = 0;  // INVTRAN aggregates (purchases, sales, income of securities)
  std::size_t read() const;
  Json reportJson() const;  // {blocs, lues, nonLues: [...], avertissements: [...]}
};

// Every <STMTTRN> block becomes a line or an unread entry with its reason: impossible dates (00000000,
// 20250230), missing or unreadable amounts ("1.234,56", "12,5O", NaN, 1e400, sub-cent digits), blocks cut
// before </STMTTRN>. A line without FITID is read under an identifier computed from its date, amount and
// texts (the same file gives the same identifiers). Refusal OFX_INVALIDE "Format OFX invalide." without a
// capital <OFX>.
Result<OfxRead> readOfx(std::string_view text);
// The statement of readOfx.
Result<Json> parseOfx(std::string_view text);
// readOfx for an import: also refused, with what the file holds, when the bank answered with an error
// status (OFX_ERREUR_BANQUE), when it holds investment transactions only (OFX_TITRES), and when not one
// line could be read (OFX_AUCUNE_OPERATION: no transaction; OFX_ILLISIBLE: none readable, each listed).
Result<OfxRead> readOfxForImport(std::string_view text);

// Distinct ACCTID values in file order: more than one means several statements fused by parseOfx.
std::vector<std::string> statementAccounts(std::string_view text);

// Why a transaction record cannot reach the books: its date is no calendar day of a plausible year, or its
// amount no finite number of whole cents within a trillion. None for a sound record. Statements that do not
// come from readOfx (connector results) pass through it.
std::optional<std::string> transactionFault(const Json& tx);

struct OfxWritten {
  std::string content;
  std::size_t count = 0;  // transactions written
};

// bankAccounts: the session's bank account records; selectedId empty = all; bounds YYYYMMDD or empty
// (inclusive); todayYmd goes into DTSERVER. CRLF line ends, UTF-8.
OfxWritten writeOfx(const Json& bankAccounts, std::string_view selectedId, std::string_view startYmd,
                    std::string_view endYmd, std::string_view todayYmd);

// "{slug}-{end}.ofx": slug = denomination lower-cased, runs outside [a-z0-9] made "-", cut to 30
// characters; "releve" for an empty denomination.
std::string ofxFileName(std::string_view denomination, std::string_view endYmd);

}  // namespace corvanel::import
