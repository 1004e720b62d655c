#!/usr/bin/env python3
"""Writes the same books twice: as a FEC (pipe-separated, decimal comma) and as a ledger-cli journal.

A French company's year: customer invoices and their payments, supplier invoices with VAT and their payments,
bank fees, a loan instalment, payroll ODs, two bank accounts, about 620 accounts in all (customers and
suppliers as sub-accounts). Usage: gen_books.py POSTINGS OUT_PREFIX [--seed N]
(writes OUT_PREFIX.fec and OUT_PREFIX.ledger; POSTINGS is the number of entry lines wanted)."""
import argparse
import random

HEADER = ("JournalCode|JournalLib|EcritureNum|EcritureDate|CompteNum|CompteLib|CompAuxNum|CompAuxLib|PieceRef|"
          "PieceDate|EcritureLib|Debit|Credit|EcritureLet|DateLet|ValidDate|Montantdevise|Idevise\r\n")

FIXED = {
    "512100": "Banque Crédit Agricole", "512200": "Banque Qonto", "706000": "Prestations de services",
    "707000": "Ventes de marchandises", "607000": "Achats de marchandises", "606100": "Électricité",
    "613200": "Locations immobilières", "622600": "Honoraires", "627000": "Services bancaires",
    "641000": "Salaires", "645000": "Charges sociales", "421000": "Personnel - rémunérations dues",
    "431000": "Sécurité sociale", "445660": "TVA déductible", "445710": "TVA collectée",
    "164000": "Emprunts", "661100": "Intérêts des emprunts", "626000": "Frais postaux et télécommunications",
}


def euros(cents):
    return f"{cents // 100},{cents % 100:02d}"


def ledger_amount(cents):
    sign = "-" if cents < 0 else ""
    c = abs(cents)
    return f"{sign}{c // 100}.{c % 100:02d} EUR"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("postings", type=int)
    ap.add_argument("prefix")
    ap.add_argument("--seed", type=int, default=42)
    a = ap.parse_args()
    rnd = random.Random(a.seed)
    customers = [(f"411{n:05d}", f"Client {n:03d}") for n in range(300)]
    suppliers = [(f"401{n:05d}", f"Fournisseur {n:03d}") for n in range(300)]
    names = dict(FIXED)
    names.update(customers)
    names.update(suppliers)

    fec = open(a.prefix + ".fec", "w", encoding="utf-8", newline="")
    led = open(a.prefix + ".ledger", "w", encoding="utf-8", newline="\n")
    fec.write(HEADER)
    numbers = {}
    written = 0
    n = 0
    while written < a.postings:
        n += 1
        day = 1 + (n * 7) % 365
        month, dom = 1, day
        for m, length in enumerate([31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31], start=1):
            if dom <= length:
                month = m
                break
            dom -= length
        date = f"2024{month:02d}{dom:02d}"
        kind = n % 10
        ht = rnd.randrange(1000, 500000)
        vat = ht * 20 // 100
        if kind < 3:  # customer invoice
            acc, lib = customers[rnd.randrange(len(customers))]
            journal, jlib, label = "VT", "Ventes", f"Facture {n}"
            lines = [(acc, ht + vat, 0), ("706000", 0, ht), ("445710", 0, vat)]
        elif kind < 5:  # customer payment
            acc, lib = customers[rnd.randrange(len(customers))]
            journal, jlib, label = "BQ", "Banque", f"Règlement client {n}"
            lines = [("512100", ht, 0), (acc, 0, ht)]
        elif kind < 7:  # supplier invoice
            acc, lib = suppliers[rnd.randrange(len(suppliers))]
            nature = rnd.choice(["607000", "606100", "613200", "622600", "626000"])
            journal, jlib, label = "HA", "Achats", f"Facture fournisseur {n}"
            lines = [(nature, ht, 0), ("445660", vat, 0), (acc, 0, ht + vat)]
        elif kind < 9:  # supplier payment, from either bank
            acc, lib = suppliers[rnd.randrange(len(suppliers))]
            bank = "512200" if n % 4 == 0 else "512100"
            journal, jlib, label = "BQ", "Banque", f"Paiement fournisseur {n}"
            lines = [(acc, ht, 0), (bank, 0, ht)]
        else:  # payroll, bank fees or a loan instalment
            choice = n % 3
            if choice == 0:
                journal, jlib, label = "OD", "Opérations diverses", f"Paie {n}"
                social = ht * 45 // 100
                lines = [("641000", ht, 0), ("645000", social, 0), ("421000", 0, ht), ("431000", 0, social)]
            elif choice == 1:
                journal, jlib, label = "BQ", "Banque", f"Frais bancaires {n}"
                fee = ht // 100 + 100
                lines = [("627000", fee, 0), ("512100", 0, fee)]
            else:
                journal, jlib, label = "BQ", "Banque", f"Échéance prêt {n}"
                interest = ht // 10
                lines = [("164000", ht, 0), ("661100", interest, 0), ("512100", 0, ht + interest)]
        numbers[journal] = numbers.get(journal, 0) + 1
        num = f"{journal}{numbers[journal]:07d}"
        y, mo, d = date[:4], date[4:6], date[6:]
        led.write(f"{y}/{mo}/{d} * {label}\n")
        for account, debit, credit in lines:
            aux = account[:3] in ("411", "401")
            fec.write(f"{journal}|{jlib}|{num}|{date}|{account}|{names[account]}|"
                      f"{account if aux else ''}|{names[account] if aux else ''}|{num}|{date}|{label}|"
                      f"{euros(debit)}|{euros(credit)}|||{date}||\r\n")
            led.write(f"    {account}  {ledger_amount(debit - credit)}\n")
            written += 1
        led.write("\n")
    fec.close()
    led.close()
    print(f"{written} lignes, {n} écritures, {len(names)} comptes")


if __name__ == "__main__":
    main()
