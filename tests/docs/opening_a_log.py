#!/usr/bin/env python3
"""The README's "Opening a log", tried on logs the station wrote.

    opening_a_log.py pandas|r|libreoffice|xlsx README LOGDIR [LOGVIEW]

Each tool gets the README's own words (its code block or command line,
only the file name put in), then every cell it read is held against the
log's own text: the time, every number, the empty mass, the seconds on
past midnight and, for pandas, the date. Probe_7.csv has decimal commas,
Probe_8.csv decimal points (the README's change for those is made here).
Exit 77 when a tool is missing (1 under CI=true)."""
import csv
import datetime
import importlib.util
import math
import os
import re
import shlex
import shutil
import subprocess
import sys

# The day the logs were written on (tests/sim/readmelogs_test.cpp, in UTC).
FIRST_DAY = datetime.datetime(2026, 6, 10, tzinfo=datetime.timezone.utc)
COLUMNS = ["Zeit [hh:mm:ss]", "Masse [g]", "MSC1211_Wert0", "P_System [bar]",
           "CORI_Flow", "Drehzahl_Ist [1/min]"]
LOGS = {"Probe_7": ",", "Probe_8": "."}
faults = []


def cannot_run(why):
    if os.environ.get("CI") == "true":
        print(f"FAIL: cannot run its check here (a failure under CI=true): {why}")
        sys.exit(1)
    print(f"SKIP: {why}")
    sys.exit(77)


def fault(text):
    faults.append(text)
    if len(faults) <= 30:
        print("FAULT:", text)


def section(readme):
    text = open(readme, encoding="utf-8").read()
    m = re.search(r"^## Opening a log\n(.*?)^## ", text, re.S | re.M)
    if not m:
        sys.exit("README: no section \"## Opening a log\"")
    return m.group(1)


def block(text, lang):
    found = re.findall(rf"^```{lang}\n(.*?)^```", text, re.S | re.M)
    if len(found) != 1:
        sys.exit(f"README: {len(found)} ```{lang} blocks in \"Opening a log\", want 1")
    return found[0]


def for_log(code, name, decimal, before, after):
    """The README's code for another log, and for one with points."""
    code = code.replace("Probe_7", name)
    if decimal == ".":
        if code.count(before) != 1:
            sys.exit(f"README: \"{before}\" not once in its block")
        code = code.replace(before, after)
    return code


class Log:
    """The log as the station wrote it, read here by hand."""

    def __init__(self, path, decimal):
        text = open(path, "rb").read().decode("cp1252")
        lines = text.split("\r\n")
        assert lines[-1] == "", "the log does not end with CR LF"
        assert lines[7].split(";") == COLUMNS, lines[7]
        self.rows = [l.split(";") for l in lines[8:-1]]
        assert len(self.rows) > 100, "too few lines"
        self.numbers = [[None if f == "" else float(f.replace(decimal, "."))
                         for f in r[1:]] for r in self.rows]
        # Seconds since midnight of the first day, past midnight on.
        self.seconds = []
        day, last = 0, None
        for r in self.rows:
            h, m, s = map(int, r[0].split(":"))
            tod = h * 3600 + m * 60 + s
            if last is not None and tod < last - 43200:
                day += 86400
            last = tod
            self.seconds.append(day + tod)
        assert self.seconds[-1] >= 86400, "the log does not pass midnight"
        assert any(n[0] is None for n in self.numbers), "no empty mass"
        assert any(n[0] is not None for n in self.numbers), "no mass"


def same(a, b):
    if b is None:
        return a is None or (isinstance(a, float) and math.isnan(a))
    return (a is not None and not (isinstance(a, float) and math.isnan(a))
            and abs(float(a) - b) <= 1e-12 * max(1.0, abs(b)))


def check_values(tool, name, log, n, values):
    for c, (got, want) in enumerate(zip(values, log.numbers[n])):
        if not same(got, want):
            fault(f"{tool} {name} line {n + 9} {COLUMNS[c + 1]}: {got!r}, "
                  f"the log has {log.rows[n][c + 1]!r}")


def try_pandas(text, folder):
    if importlib.util.find_spec("pandas") is None:
        cannot_run("pandas is not installed (python3-pandas)")
    code = block(text, "python")
    for name, decimal in LOGS.items():
        log = Log(os.path.join(folder, name + ".csv"), decimal)
        scope = {}
        exec(for_log(code, name, decimal, "decimal=','", "decimal='.'"), scope)
        df = scope["log"]
        if list(df.columns) != COLUMNS + ["Sekunden", "Datum und Zeit"]:
            fault(f"pandas {name}: columns {list(df.columns)}")
            continue
        if len(df) != len(log.rows):
            fault(f"pandas {name}: {len(df)} rows, the log has {len(log.rows)}")
            continue
        kinds = [str(df[c].dtype) for c in COLUMNS[1:]]
        if kinds != ["float64"] * 4 + ["int64"]:
            fault(f"pandas {name}: column types {kinds}")
        for n in range(len(df)):
            row = df.iloc[n]
            if row[COLUMNS[0]] != log.rows[n][0]:
                fault(f"pandas {name} line {n + 9}: time {row[COLUMNS[0]]!r}")
            check_values("pandas", name, log, n,
                         [row[c] for c in COLUMNS[1:]])
            if row["Sekunden"] != log.seconds[n] - log.seconds[0]:
                fault(f"pandas {name} line {n + 9}: Sekunden {row['Sekunden']}")
            want = FIRST_DAY + datetime.timedelta(seconds=log.seconds[n])
            if row["Datum und Zeit"].to_pydatetime() != want:
                fault(f"pandas {name} line {n + 9}: {row['Datum und Zeit']}, "
                      f"want {want}")


def try_r(text, folder):
    rscript = shutil.which("Rscript")
    if not rscript:
        cannot_run("R is not installed (r-base-core)")
    code = block(text, "r")
    for name, decimal in LOGS.items():
        log = Log(os.path.join(folder, name + ".csv"), decimal)
        out = os.path.join(folder, name + "-r.csv")
        script = for_log(code, name, decimal, 'check.names = FALSE)',
                         'check.names = FALSE, dec = ".")')
        script += (f'\nwrite.csv(log, "{out}", row.names = FALSE, na = "")\n'
                   'cat(sapply(log, class), sep = "\\n")\n')
        # As the README says: R reads the log into a UTF-8 session (every
        # desktop's); the suite's own LANG=C pass is not one.
        env = dict(os.environ)
        if "utf" not in (env.get("LC_ALL") or env.get("LANG") or "").lower():
            env["LC_ALL"] = "C.UTF-8"
        r = subprocess.run([rscript, "--vanilla", "-e", script], cwd=folder,
                           env=env, capture_output=True, text=True,
                           timeout=120)
        if r.returncode != 0:
            fault(f"R {name}: exit {r.returncode}: {r.stderr}")
            continue
        classes = r.stdout.split()
        if classes != ["character"] + ["numeric"] * 4 + ["integer", "numeric"]:
            fault(f"R {name}: column classes {classes}")
        with open(out, newline="", encoding="utf-8") as f:
            rows = list(csv.reader(f))
        if rows[0] != COLUMNS + ["Sekunden"]:
            fault(f"R {name}: columns {rows[0]}")
            continue
        if len(rows) - 1 != len(log.rows):
            fault(f"R {name}: {len(rows) - 1} rows, the log has {len(log.rows)}")
            continue
        for n, row in enumerate(rows[1:]):
            if row[0] != log.rows[n][0]:
                fault(f"R {name} line {n + 9}: time {row[0]!r}")
            check_values("R", name, log, n,
                         [None if v == "" else float(v) for v in row[1:6]])
            if float(row[6]) != log.seconds[n]:
                fault(f"R {name} line {n + 9}: Sekunden {row[6]}")


def time_seconds(value):
    if not isinstance(value, datetime.time):
        return None
    return round(value.hour * 3600 + value.minute * 60 + value.second +
                 value.microsecond / 1e6)


def need_openpyxl():
    if importlib.util.find_spec("openpyxl") is None:
        cannot_run("openpyxl is not installed (python3-openpyxl)")


def try_libreoffice(text, folder):
    if not shutil.which("soffice"):
        cannot_run("LibreOffice is not installed (libreoffice-calc-nogui)")
    need_openpyxl()
    import openpyxl
    lines = [l.strip() for l in text.splitlines()
             if l.strip().startswith("soffice --headless")]
    if len(lines) != 1:
        sys.exit(f"README: {len(lines)} soffice command lines, want 1")
    for name, decimal in LOGS.items():
        log = Log(os.path.join(folder, name + ".csv"), decimal)
        args = shlex.split(lines[0].replace("Probe_7", name))
        if decimal == ".":  # "Englisch (USA)" for points
            args = [a.replace(",1031,", ",1033,") for a in args]
        args[args.index("ods")] = "xlsx"
        outdir = os.path.join(folder, "calc")
        r = subprocess.run(args + ["--outdir", outdir], cwd=folder,
                           capture_output=True, text=True, timeout=300)
        book = os.path.join(outdir, name + ".xlsx")
        if r.returncode != 0 or not os.path.exists(book):
            fault(f"LibreOffice {name}: exit {r.returncode}: {r.stdout} {r.stderr}")
            continue
        rows = list(openpyxl.load_workbook(book).active.iter_rows(values_only=True))
        if list(rows[0]) != COLUMNS:
            fault(f"LibreOffice {name}: columns {rows[0]}")
            continue
        if len(rows) - 1 != len(log.rows):
            fault(f"LibreOffice {name}: {len(rows) - 1} rows, the log has "
                  f"{len(log.rows)}")
            continue
        for n, row in enumerate(rows[1:]):
            if time_seconds(row[0]) != log.seconds[n] % 86400:
                fault(f"LibreOffice {name} line {n + 9}: time {row[0]!r}")
            for c, v in enumerate(row[1:]):
                if v is not None and not isinstance(v, (int, float)):
                    fault(f"LibreOffice {name} line {n + 9} {COLUMNS[c + 1]}: "
                          f"text {v!r}")
            check_values("LibreOffice", name, log, n, list(row[1:6]))


def try_xlsx(folder, logview):
    need_openpyxl()
    import openpyxl
    titles = ["Datum und Zeit", "Tag", "Uhrzeit", "Sekunden [s]", "Masse [g]",
              "MSC1211_Wert0", "P_System [bar]", "CORI_Flow [kg/h]",
              "Drehzahl_Ist [1/min]"]
    # Probe_7 with the station's description beside it (the date known),
    # Probe_8 without (as from a station before it wrote one); under a
    # decimal comma as well: the workbook's numbers are "." inside.
    os.remove(os.path.join(folder, "Probe_8.csv-metadata.json"))
    for (name, decimal), lang in zip(LOGS.items(), ("de_DE.UTF-8", "C")):
        dated = name == "Probe_7"
        log = Log(os.path.join(folder, name + ".csv"), decimal)
        out = os.path.join(folder, name + ".xlsx")
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM",
                            "LC_ALL", "LC_NUMERIC")}
        env["LANG"] = lang
        r = subprocess.run([logview, name + ".csv", "--export", out],
                           cwd=folder, env=env, capture_output=True,
                           text=True, timeout=120)
        if r.returncode != 0:
            fault(f"logview {name}: exit {r.returncode}: {r.stderr}")
            continue
        book = openpyxl.load_workbook(out)
        if book.sheetnames != ["Messwerte", "Kopf"]:
            fault(f"xlsx {name}: sheets {book.sheetnames}")
            continue
        rows = list(book["Messwerte"].iter_rows(values_only=True))
        if list(rows[0][:9]) != titles:
            fault(f"xlsx {name}: columns {rows[0]}")
        note = str(rows[0][10])
        if ("2026-06-10" in note) != dated or ("kein Datum" in note) == dated:
            fault(f"xlsx {name}: the sheet's word on the date: {note!r}")
        if len(rows) - 1 != len(log.rows):
            fault(f"xlsx {name}: {len(rows) - 1} rows, the log has {len(log.rows)}")
            continue
        for n, row in enumerate(rows[1:]):
            at = (FIRST_DAY + datetime.timedelta(seconds=log.seconds[n])
                  ).replace(tzinfo=None)
            if dated and (not isinstance(row[0], datetime.datetime) or
                          abs((row[0] - at).total_seconds()) > 0.001):
                fault(f"xlsx {name} line {n + 9}: {row[0]!r}, want {at}")
            if not dated and row[0] is not None:
                fault(f"xlsx {name} line {n + 9}: a date {row[0]!r}")
            day = log.seconds[n] // 86400 + 1
            if row[1] != day or not isinstance(row[1], int):
                fault(f"xlsx {name} line {n + 9}: Tag {row[1]!r}, want {day}")
            if time_seconds(row[2]) != log.seconds[n] % 86400:
                fault(f"xlsx {name} line {n + 9}: Uhrzeit {row[2]!r}")
            if row[3] != log.seconds[n] - log.seconds[0]:
                fault(f"xlsx {name} line {n + 9}: Sekunden {row[3]!r}")
            check_values("xlsx", name, log, n, list(row[4:9]))
        head = [v for r in book["Kopf"].iter_rows(values_only=True) for v in r]
        for want in ("10:1", "12,5", "Isobutan gekühlt", "2-Buten, Säure",
                     "[EMIM-Cl][AlCl3]", name):
            if want not in head:
                fault(f"xlsx {name}: the head lacks the text {want!r}: {head}")


def main():
    mode, readme, folder = sys.argv[1:4]
    text = section(readme)
    if mode == "pandas":
        try_pandas(text, folder)
    elif mode == "r":
        try_r(text, folder)
    elif mode == "libreoffice":
        try_libreoffice(text, folder)
    elif mode == "xlsx":
        try_xlsx(folder, sys.argv[4])
    else:
        sys.exit(f"unknown mode {mode}")
    if faults:
        print(f"{len(faults)} faults")
        return 1
    print(f"{mode}: every cell of both logs as the station wrote it")
    return 0


if __name__ == "__main__":
    sys.exit(main())
