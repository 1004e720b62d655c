#pragma once
// Bank statements as files: the text of a statement file whatever its charset, routing between OFX and FEC,
// the OFX reader (1.x SGML with unclosed tags and 2.x XML, by the same tag rules) and the OFX writer.
#include <cstddef>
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

// The statement record:
//   {bank: {id, name, branch, account, type}, period: {start, end}, balance (number|null), balanceDate,
//    currency, transactions: [{fitid, type, date, amount, name, memo}]}
// transactions sorted by date then fitid. Refusal OFX_INVALIDE "Format OFX invalide." without a capital <OFX>.
Result<Json> parseOfx(std::string_view text);

// Distinct ACCTID values in file order: more than one means several statements fused by parseOfx.
std::vector<std::string> statementAccounts(std::string_view text);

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
