#!/usr/bin/env python3
"""The Telegraf examples of the MQTT page (docs/mqtt.md): each ```toml block reads as TOML,
and each asks only for topics the station publishes in the form its data
format takes."""
import re
import sys
import tomllib

PREFIX = "labsuite/kalvostation/"
# The number topics (below the prefix), as the page's topic table has
# them; text topics would break a float consumer.
NUMBERS = {
    "temperatur/S_Reaktor", "temperatur/Edukt", "temperatur/Reaktor",
    "temperatur/Produkt", "temperatur/Kuehlung-ein", "temperatur/Kuehlung-aus",
    "temperatur/Verdampfer", "temperatur/Kupplung", "pumpe/drehzahl",
    "pumpe/motorstrom", "pumpe/rampenstufe", "cori/fluss", "druck",
    "waage/masse", "waage/massenstrom", "protokoll/aktiv",
}


class Metric:
    def __init__(self, status):
        self.tags = {"status": status}


def dead_states_kept(n, conf):
    """The block's starlark processor, run as Python (the two agree on
    this much): a snapshot that does not say online is dropped."""
    procs = [p for p in conf.get("processors", {}).get("starlark", [])
             if "kalvostation_state" in p.get("namepass", [])]
    if len(procs) != 1:
        return [f"block {n}: no starlark processor for kalvostation_state"]
    scope = {}
    try:
        exec(procs[0]["source"], scope)
        kept = {s: scope["apply"](Metric(s)) is not None
                for s in ("online", "offline", "")}
    except Exception as e:  # a fault in the page's code
        return [f"block {n}: starlark source fails: {e}"]
    if kept != {"online": True, "offline": False, "": False}:
        return [f"block {n}: starlark keeps {kept}"]
    return []


def main(page):
    text = open(page, encoding="utf-8").read()
    blocks = re.findall(r"^```toml\n(.*?)^```", text, re.S | re.M)
    faults = []
    if len(blocks) != 2:
        faults.append(f"{len(blocks)} toml blocks, want 2 (plain, JSON)")
    formats = []
    for n, block in enumerate(blocks, 1):
        try:
            conf = tomllib.loads(block)
        except tomllib.TOMLDecodeError as e:
            faults.append(f"block {n}: {e}")
            continue
        for c in conf.get("inputs", {}).get("mqtt_consumer", []):
            fmt = c.get("data_format")
            formats.append(fmt)
            if not c.get("servers"):
                faults.append(f"block {n}: no servers")
            topics = c.get("topics", [])
            if fmt == "value":
                if c.get("data_type") != "float":
                    faults.append(f"block {n}: data_type is not float")
                below = {t.removeprefix(PREFIX) for t in topics}
                if below != NUMBERS or len(topics) != len(NUMBERS):
                    faults.append(
                        f"block {n}: topics differ from the number topics: "
                        f"extra {sorted(below - NUMBERS)}, "
                        f"missing {sorted(NUMBERS - below)}")
                for p in c.get("topic_parsing", []):
                    if p["topic"].count("/") != p["tags"].count("/"):
                        faults.append(f"block {n}: {p['topic']} and its tags "
                                      "have different levels")
            elif fmt == "json_v2":
                if topics != [PREFIX + "state"]:
                    faults.append(f"block {n}: topics {topics}")
                for j in c.get("json_v2", []):
                    if j.get("timestamp_path") != "time":
                        faults.append(f"block {n}: no time stamp from time")
                    paths = {o["path"] for o in j.get("object", [])}
                    if paths != {"values", "instruments"}:
                        faults.append(f"block {n}: objects {sorted(paths)}")
                    tags = {t["path"] for t in j.get("tag", [])}
                    if "status" not in tags:
                        faults.append(f"block {n}: the station's status "
                                      "is not taken (tag path status)")
                faults += dead_states_kept(n, conf)
            else:
                faults.append(f"block {n}: data_format {fmt}")
    if sorted(f for f in formats if f) != ["json_v2", "value"]:
        faults.append(f"data formats {formats}, want value and json_v2")
    for f in faults:
        print(f"{page}: {f}", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
