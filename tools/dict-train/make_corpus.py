#!/usr/bin/env python3
"""Writes the training corpus of everyday station traffic (corpus/train.txt).

Chat lines, mails, net bulletins and net orders of the kinds the text dictionary serves: net
check-ins and schedules, weather and station-status reports, welfare checks, position reports,
signal reports, radiogram preambles, short letters and search-team notes. Samples are separated
by a line holding only %%. The generator is seeded, so the file is the same on every run; the
trained dictionary is an on-air constant, so the corpus is kept as written once and this script
only documents how it was made. The held-out set (corpus/heldout.txt) is written by hand.
"""
import random
import sys

R = random.Random(809175815)

PREFIXES = ["W", "K", "N", "AA", "AB", "AC", "AD", "AE", "AF", "AG", "AI", "AJ", "AK", "KA", "KB",
            "KC", "KD", "KE", "KF", "KG", "KI", "KJ", "KK", "KN", "KO", "WA", "WB", "WD", "VE", "VA",
            "G", "M", "2E", "GM", "GW", "EI", "DL", "DK", "DJ", "DO", "F", "EA", "EB", "I", "IZ",
            "JA", "JH", "VK", "ZL", "PY", "LU", "OH", "SM", "LA", "OZ", "PA", "ON", "HB9", "OE",
            "SP", "OK", "OM", "S5", "9A", "YO", "LZ", "SV", "4X", "ZS", "CX", "CE", "XE", "KH6", "KL7"]
NAMES = ["Bob", "Anna", "Mike", "Sue", "Tom", "Jan", "Pete", "Kate", "Ed", "Lisa", "Hans", "Maria",
         "Joe", "Ruth", "Dave", "Olga", "Rick", "Ines", "Paul", "Nora", "Jim", "Eva", "Carl", "Beth",
         "Ray", "Lena", "Dan", "Ute", "Ken", "Joan", "Sam", "Ann", "Bill", "Rosa", "Fred", "Mia"]
SURNAMES = ["Smith", "Jones", "Miller", "Brown", "Wilson", "Meyer", "Novak", "Garcia", "Larsen",
            "Rossi", "Dubois", "Kowalski", "Berg", "Santos", "Walker", "Keller", "Olsen", "Hughes"]
PLACES = ["Springfield", "Riverton", "Lakeside", "Hillcrest", "Portland", "Boulder", "Fairview",
          "Oak Ridge", "Millbrook", "Bay City", "Cedar Falls", "Northgate", "Greenville", "Salem",
          "Westport", "Ashford", "Brookfield", "Clearwater", "Dover", "Eastwood", "Kingston",
          "the county EOC", "the fire station", "the school shelter", "base camp", "the ridge",
          "the hospital", "the Red Cross shelter", "the community hall", "the trailhead"]
STATES = ["OR", "WA", "CO", "TX", "NY", "CA", "ME", "VT", "MN", "AZ", "NM", "ID", "MT", "OH"]
NETS = ["Evening", "Morning", "County ARES", "Section", "Emergency", "Traffic", "Weather", "SAR",
        "Hurricane", "Rag Chew", "Breakfast", "Digital", "Noon", "Sunday", "Tri-County", "Valley"]
RIGS = ["IC-7300", "FT-891", "FT-991A", "IC-705", "KX3", "KX2", "TS-590SG", "FT-818", "K3",
        "IC-7100", "FT-710", "TS-480", "IC-9700", "uSDX", "QCX", "FT-857D", "IC-7610"]
ANTS = ["EFHW", "dipole", "inverted V", "vertical", "Yagi", "end fed", "magnetic loop",
        "random wire", "G5RV", "OCF dipole", "hex beam", "J-pole", "ground plane", "whip"]
SKY = ["clear", "overcast", "light rain", "heavy rain", "fog", "partly cloudy", "snow showers",
       "thunderstorms nearby", "drizzle", "sunny", "low cloud", "hail"]
DIRS = ["N", "NE", "E", "SE", "S", "SW", "W", "NW", "NNW", "SSE", "WSW", "ENE"]
PREC = ["ROUTINE", "PRIORITY", "WELFARE", "EMERGENCY", "R", "P", "W"]
MONTHS = ["JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"]
DAYS = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"]
BANDS = ["160m", "80m", "60m", "40m", "30m", "20m", "17m", "15m", "12m", "10m", "6m", "2m", "70cm"]
FREQS = ["1.840", "3.573", "3.580", "3.590", "3.915", "3.985", "5.357", "7.047", "7.074", "7.078",
         "7.105", "7.240", "7.265", "10.130", "10.136", "10.142", "14.074", "14.078", "14.100",
         "14.105", "14.300", "18.100", "18.104", "21.074", "21.090", "24.920", "28.074", "28.120",
         "50.313", "144.390", "145.500", "145.550", "146.520", "147.120", "433.500", "446.000"]
FINDINGS = ["no sign of the subject", "found footprints heading north", "found a glove near the creek",
            "trail blocked by fallen trees", "subject located, walking, mild hypothermia",
            "dog team alerted near the old mine", "radio contact with base is poor",
            "creek crossing too high, turning back", "searched the cabin, empty",
            "helicopter overhead, no contact", "fresh tracks in the snow", "nothing found"]


def call():
    c = R.choice(PREFIXES) + str(R.randint(0, 9)) + "".join(
        R.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ") for _ in range(R.choice([1, 2, 2, 3, 3, 3])))
    r = R.random()
    if r < 0.04:
        c += "/P"
    elif r < 0.07:
        c += "/M"
    elif r < 0.08:
        c += "/QRP"
    return c


def grid(n=None):
    n = n or R.choice([4, 6, 6])
    g = R.choice("ABCDEFGHIJKLMNOPQR") + R.choice("ABCDEFGHIJKLMNOPQR") + str(R.randint(0, 9)) + str(R.randint(0, 9))
    if n == 6:
        g += R.choice("abcdefghijklmnopqrstuvwx") + R.choice("abcdefghijklmnopqrstuvwx")
    return g


def utc():
    return "%02d%02dZ" % (R.randint(0, 23), R.choice(range(0, 60, R.choice([1, 5, 15]))))


def hhmm():
    return "%02d%02d" % (R.randint(0, 23), R.randint(0, 59))


def freq():
    return R.choice(FREQS)


def volts():
    return "%.1fV" % R.uniform(10.8, 14.4)


def lat():
    v = R.uniform(-55, 70)
    return "%.4f%s" % (abs(v), "N" if v >= 0 else "S")


def lon():
    v = R.uniform(-170, 170)
    return "%.4f%s" % (abs(v), "E" if v >= 0 else "W")


def place():
    return R.choice(PLACES)


def name():
    return R.choice(NAMES)


def net():
    return R.choice(NETS)


def wx():
    t = R.randint(-15, 38)
    return R.choice([
        "WX %s %s %s: temp %dC, wind %s %dkt gust %d, %s, pressure %d hPa %s" % (
            utc(), place(), grid(), t, R.choice(DIRS), R.randint(0, 35), R.randint(10, 55),
            R.choice(SKY), R.randint(985, 1035), R.choice(["rising", "falling", "steady"])),
        "WX at %s: %s, %dC, wind %s %d km/h, rain %.1f mm last hour, visibility %d km" % (
            utc(), R.choice(SKY), t, R.choice(DIRS), R.randint(0, 80), R.uniform(0, 25), R.randint(1, 30)),
        "%s WX %s: %s temp %d wind %s%02d humidity %d%% baro %.2f" % (
            call(), utc(), R.choice(SKY), t, R.choice(DIRS), R.randint(0, 40), R.randint(20, 100),
            R.uniform(29.2, 30.6)),
        "Weather report %s grid %s: %s, %d C, winds %s at %d mph, river level %.1f ft and %s" % (
            utc(), grid(), R.choice(SKY), t, R.choice(DIRS), R.randint(0, 50), R.uniform(2, 25),
            R.choice(["rising", "falling", "steady", "near flood stage"])),
    ])


def status():
    return R.choice([
        "STATUS %s %s: on battery %s, solar %.1fA, %s at %dW into %s, all OK" % (
            call(), utc(), volts(), R.uniform(0, 8), R.choice(RIGS), R.choice([5, 10, 20, 50, 100]), R.choice(ANTS)),
        "Station status %s: mains power %s, generator %s, fuel for %d hours, battery %s, QRV on %s MHz" % (
            utc(), R.choice(["off", "on", "back"]), R.choice(["running", "standby", "off"]), R.randint(2, 72),
            volts(), freq()),
        "%s status at %s: QRV %s and %s, battery %s, antenna %s, no damage here" % (
            call(), utc(), R.choice(BANDS), R.choice(BANDS), volts(), R.choice(["up", "repaired", "OK"])),
        "EOC %s station status %s: %d operators on duty, %s, next report %s" % (
            place(), utc(), R.randint(1, 6), R.choice(["all circuits working", "phones down", "internet down",
                                                        "power restored", "running on generator"]), utc()),
    ])


def checkin():
    c, g = call(), grid()
    return R.choice([
        "%s checking in to the %s net, %s in %s, grid %s, no traffic" % (c, net(), name(), place(), g),
        "QNI %s %s %s %s" % (c, name(), g, R.choice(["no traffic", "one for the net", "listing", "short time"])),
        "NCS %s: the %s net is now open on %s MHz. Check-ins please, short time and emergency first" % (
            c, net(), freq()),
        "Check-in schedule: %s net every %s at %s on %s MHz, NCS %s, alternate %s" % (
            net(), R.choice(DAYS), utc(), freq(), c, call()),
        "%s net check-ins so far: %s, %s, %s and %s. Any more check-ins for the net?" % (
            net(), call(), call(), call(), call()),
        "This is %s, net control for the %s net, %s. Check-ins by callsign and grid please." % (
            c, net(), utc()),
        "%s net closing at %s, %d check-ins, %d messages passed, thanks all, 73 de %s" % (
            net(), utc(), R.randint(3, 40), R.randint(0, 12), c),
        "%s de %s QNI net %s, %s, %s, battery %s" % (call(), c, net(), name(), g, volts()),
    ])


def welfare():
    return R.choice([
        "Welfare check for %s %s at %d %s Street, %s. Family asks: are you safe? Reply via %s" % (
            name(), R.choice(SURNAMES), R.randint(1, 999), R.choice(SURNAMES), place(), call()),
        "Welfare: the %s family at %s are safe and well, no needs at this time. %s" % (
            R.choice(SURNAMES), place(), utc()),
        "Welfare inquiry %s: no answer at the house of %s %s, neighbours say they left for %s" % (
            utc(), name(), R.choice(SURNAMES), place()),
        "All OK here at %s, house damaged but everyone safe, tell %s we love her" % (place(), name()),
    ])


def position():
    return R.choice([
        "POS %s %s lat %s lon %s grid %s moving %s %d km/h" % (
            call(), utc(), lat(), lon(), grid(6), R.choice(DIRS), R.randint(0, 90)),
        "Position report %s: %s %s, grid %s, altitude %d m, %s" % (
            utc(), lat(), lon(), grid(6), R.randint(0, 3500), R.choice(["stopped", "hiking", "driving", "at camp"])),
        "%s is at %s %s (%s) at %s, heading %s" % (call(), lat(), lon(), grid(), utc(), R.choice(DIRS)),
    ])


def signal():
    rst = "5%d%d" % (R.randint(3, 9), R.choice([9, 9, 8, 7]))
    return R.choice([
        "%s de %s thanks for the report, you are %s here in %s, QSB, 73" % (call(), call(), rst, grid(4)),
        "TNX FER RPT UR %s QTH %s NAME %s RIG %s ANT %s PWR %dW" % (
            rst, place().upper(), name().upper(), R.choice(RIGS), R.choice(ANTS).upper(), R.choice([5, 10, 50, 100])),
        "SNR %+d dB on %s, copy is solid, thanks %s" % (R.randint(-24, 15), freq(), name()),
        "Your signal %s, %s MHz, %s. Name here is %s, rig %s at %d watts into %s" % (
            rst, freq(), utc(), name(), R.choice(RIGS), R.choice([5, 10, 25, 50, 100]), R.choice(ANTS)),
        "Name here is %s, QTH %s, grid %s, rig is a %s running %d W into a %s" % (
            name(), place(), grid(), R.choice(RIGS), R.choice([5, 10, 20, 50, 100]), R.choice(ANTS)),
    ])


def radiogram():
    nr = R.randint(1, 999)
    mon = R.choice(MONTHS)
    text = R.choice([
        "ARRIVED SAFELY ALL WELL LOVE", "NEED WATER AND BLANKETS FOR %d PEOPLE" % R.randint(5, 200),
        "SHELTER OPEN AT %s CAPACITY %d" % (place().upper(), R.randint(20, 400)),
        "PLEASE CALL HOME WHEN YOU CAN", "ROAD CLOSED BRIDGE OUT USE ROUTE %d" % R.randint(1, 99),
        "HAPPY BIRTHDAY FROM ALL OF US", "SUPPLIES ARRIVE %s X EXPECT %d PALLETS" % (utc(), R.randint(1, 20)),
    ])
    words = len(text.split())
    pre = "NR %d %s %s %d %s %s %s %d" % (nr, R.choice(PREC), call(), words, place().upper(), utc(), mon, R.randint(1, 28))
    if R.random() < 0.5:
        return pre
    return "%s\n%s %s\n%s %s %s\nBT\n%s\nBT\n%s %s" % (
        pre, name().upper(), R.choice(SURNAMES).upper(), place().upper(), R.choice(STATES),
        "%d" % R.randint(10000, 99999), text, name().upper(), call())


def letter():
    n1, n2 = name(), name()
    body = R.choice([
        "Thanks for the QSO on %s yesterday, your signal was great into %s." % (freq(), place()),
        "We arrived at %s around %s and set up the %s on the %s." % (place(), utc(), R.choice(RIGS), R.choice(ANTS)),
        "Can you meet us on %s MHz %s at %s? I will call you from %s." % (freq(), R.choice(DAYS), utc(), grid()),
        "The power is still out here, but we are fine and running the radio on %s." % volts(),
        "Please tell %s that the meeting moved to %s at the %s." % (name(), R.choice(DAYS), place()),
    ])
    return R.choice(["Hello %s,\n%s\n73 de %s %s" % (n1, body, call(), n2),
                     "Hi %s, %s Best regards, %s" % (n1, body, n2),
                     "Dear %s,\n%s\nHope to hear you soon.\n%s %s" % (n1, body, n2, call())])


def search():
    return R.choice([
        "SAR team %d %s: searched sector %s%d from %s, %s, %d members, batteries %s, next check %s" % (
            R.randint(1, 9), utc(), R.choice("ABCDEFGH"), R.randint(1, 12), grid(6), R.choice(FINDINGS),
            R.randint(2, 8), volts(), utc()),
        "Team %s at %s %s, %s. Requesting %s" % (
            R.choice(["Alpha", "Bravo", "Charlie", "Delta", "Echo"]), lat(), lon(), R.choice(FINDINGS),
            R.choice(["relief", "water", "a litter team", "radio batteries", "nothing, continuing"])),
        "Search update %s: area %s cleared, moving to %s, all members accounted for" % (utc(), grid(6), grid(6)),
    ])


def orders():
    return "NET ORDERS %s: %s" % (utc(), " ".join(R.choice([
        "%s take relay duty on %s MHz." % (call(), freq()),
        "Stations in %s report every 30 minutes." % grid(4),
        "Keep the frequency clear for emergency traffic.",
        "Next roll call at %s." % utc(),
        "%s is alternate NCS." % call(),
        "Move to %s MHz if the band fades." % freq(),
    ]) for _ in range(R.randint(2, 4))))


def bulletin():
    return "BULLETIN %s %s net: %s" % (utc(), net(), " ".join(R.choice([
        "Shelter at %s is open." % place(), "Road to %s closed." % place(), wx(), status(),
        "Power restored in %s." % place(), "Water safe to drink in %s." % place(),
        "Next net %s at %s on %s MHz." % (R.choice(DAYS), utc(), freq()),
    ]) for _ in range(R.randint(2, 4))))


def chat():
    return R.choice([checkin, checkin, wx, wx, status, welfare, position, position, signal, signal,
                     radiogram, search, letter])()


def mail():
    subject = R.choice(["Status report", "Weather", "Net schedule", "Welfare", "Position", "Radiogram",
                        "SAR update", "QSL", "Hello", "Supplies", "Check-in list"])
    parts = [chat() for _ in range(R.randint(2, 6))]
    return "Subject: %s %s\n%s\n73 de %s" % (subject, utc(), "\n".join(parts), call())


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "corpus/train.txt"
    samples = []
    for _ in range(6000):
        samples.append(chat())
    for _ in range(700):
        samples.append(mail())
    for _ in range(300):
        samples.append(R.choice([orders, bulletin])())
    R.shuffle(samples)
    with open(out, "w") as f:
        for s in samples:
            f.write(s)
            f.write("\n%%\n")


if __name__ == "__main__":
    main()
