/*
 * Turns the program's arguments into an Options value, or into nothing plus a text for the user in
 * error. parse starts from the struct's defaults and walks the list once, left to right; two
 * lambdas fetch an option's value and move the loop's index past it, and number checks whole
 * numbers against a range. The first bad option ends the parse. What depends on several options,
 * the required data folder and the grant, is settled after the loop, so options may come in any
 * order. usage supplies the help text, which some errors also carry.
 */
#include "Options.h"

#include <QUrl>

namespace corvane::localbackend {

namespace {

// Both bounds are allowed values. Empty text, trailing letters as in 60s and a number too large
// for qint64 all clear ok, so they end the same way as a value out of range.
std::optional<qint64> number(const QString& text, qint64 minimum, qint64 maximum)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < minimum || value > maximum)
        return std::nullopt;
    return value;
}

}  // namespace

// error must point to a string: the failing paths write to it without a check, and a successful
// parse leaves it untouched. An option given twice keeps its last value, except --allow-redirect,
// which collects them.
std::optional<Options> Options::parse(const QStringList& arguments, QString* error)
{
    Options options;
    // Filled by --grant, --client-uri and --scopes in whatever order they come; it reaches the
    // result only if --grant was among them.
    Grant grant;
    bool wantsGrant = false;
    // Starts at 1 because the first argument is by convention the program's own name.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& name = arguments.at(i);
        // Advances i past the value it takes, so the loop does not read that value as an option.
        // name refers to the option's own element and not to i, so messages still name the option
        // afterwards. With --port as the last argument there is nothing to take, and error becomes
        // "--port needs a value".
        const auto next = [&]() -> std::optional<QString> {
            if (i + 1 >= arguments.size()) {
                *error = QStringLiteral("%1 needs a value").arg(name);
                return std::nullopt;
            }
            return arguments.at(++i);
        };
        const auto nextNumber = [&](qint64 minimum, qint64 maximum) -> std::optional<qint64> {
            const auto text = next();
            // next has already written the error for a missing value, so it must not be replaced
            // by the one about the range.
            if (!text)
                return std::nullopt;
            // For --port 70000 this comes back empty, and error says that --port takes a whole
            // number from 0 to 65535.
            const auto value = number(*text, minimum, maximum);
            if (!value)
                *error = QStringLiteral("%1 takes a whole number from %2 to %3").arg(name).arg(minimum).arg(maximum);
            return value;
        };
        // The numeric branches assign and test this in one condition. The test asks whether the
        // optional holds a value, not whether the number is nonzero, so --port 0 passes.
        std::optional<qint64> value;
        if (name == QLatin1String("--data")) {
            const auto text = next();
            if (!text)
                return std::nullopt;
            options.dataPath = *text;
        } else if (name == QLatin1String("--port")) {
            if (!(value = nextNumber(0, 65535)))
                return std::nullopt;
            // The range check has already kept the value within int, so the narrowing loses
            // nothing; the other int options rely on their ranges in the same way.
            options.port = int(*value);
        } else if (name == QLatin1String("--keep-port")) {
            options.keepPort = true;
        } else if (name == QLatin1String("--site-url")) {
            const auto text = next();
            if (!text)
                return std::nullopt;
            const QUrl url(*text, QUrl::StrictMode);
            // A valid URL is not enough: mysite/app parses as a relative path with neither scheme
            // nor host, and could not serve as the base of a link.
            if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
                *error = QStringLiteral("--site-url needs an absolute URL");
                return std::nullopt;
            }
            options.siteUrl = text->endsWith(u'/') ? text->chopped(1) : *text;
        } else if (name == QLatin1String("--confirm-email")) {
            options.confirmEmail = true;
        } else if (name == QLatin1String("--keep-uploads-as-sent")) {
            options.keepUploadsAsSent = true;
        } else if (name == QLatin1String("--jwt-expiry")) {
            // The upper bound is 604800 seconds, one week; starting at 1 rules out a token with no
            // lifetime.
            if (!(value = nextNumber(1, 7 * 86400)))
                return std::nullopt;
            options.jwtExpirySeconds = int(*value);
        } else if (name == QLatin1String("--email-interval")) {
            if (!(value = nextNumber(0, 86400)))
                return std::nullopt;
            options.emailIntervalSeconds = int(*value);
        } else if (name == QLatin1String("--auth-rate-limit")) {
            // 0 is in range because it means no limit.
            if (!(value = nextNumber(0, 1'000'000)))
                return std::nullopt;
            options.authRateLimit = int(*value);
        } else if (name == QLatin1String("--storage-size-limit")) {
            // The 1 is widened before the shift, since shifting a 32-bit int by 40 is undefined.
            // The bound is 1099511627776 bytes, 1 TiB, which also has room for the 5 GiB default
            // of the object limit below.
            if (!(value = nextNumber(1, qint64(1) << 40)))
                return std::nullopt;
            options.storageSizeLimit = *value;
        } else if (name == QLatin1String("--object-size-limit")) {
            if (!(value = nextNumber(1, qint64(1) << 40)))
                return std::nullopt;
            options.objectSizeLimit = *value;
        } else if (name == QLatin1String("--min-password-length")) {
            if (!(value = nextNumber(1, 72)))
                return std::nullopt;
            options.minimumPasswordLength = int(*value);
        } else if (name == QLatin1String("--allow-redirect")) {
            const auto text = next();
            if (!text)
                return std::nullopt;
            if (!text->contains(QLatin1String("://"))) {
                *error = QStringLiteral("--allow-redirect takes a URL prefix such as myapp://");
                return std::nullopt;
            }
            options.redirectAllowList.append(*text);
        } else if (name == QLatin1String("--realtime-port")) {
            if (!(value = nextNumber(0, 65535)))
                return std::nullopt;
            options.realtimePort = int(*value);
        } else if (name == QLatin1String("--idle-release")) {
            if (!(value = nextNumber(1, 86400)))
                return std::nullopt;
            options.idleReleaseSeconds = int(*value);
        } else if (name == QLatin1String("--realtime-segment-limit")) {
            if (!(value = nextNumber(1, 3600)))
                return std::nullopt;
            options.realtimeSegmentSeconds = int(*value);
        } else if (name == QLatin1String("--realtime-close-timeout")) {
            if (!(value = nextNumber(1, 600)))
                return std::nullopt;
            options.realtimeClosingSeconds = int(*value);
        } else if (name == QLatin1String("--upstream-reply-limit")) {
            if (!(value = nextNumber(1024, qint64(1) << 30)))
                return std::nullopt;
            options.upstreamReplyLimit = *value;
        } else if (name == QLatin1String("--grammar") || name == QLatin1String("--transcription-key-file")
                   || name == QLatin1String("--chat-key-file")) {
            // The three options differ only in the field they fill, so the conditional below
            // selects that field and assigns to it. Just the path is stored; the file is not
            // opened here.
            const auto text = next();
            if (!text)
                return std::nullopt;
            (name == QLatin1String("--grammar")                  ? options.grammarPath
             : name == QLatin1String("--transcription-key-file") ? options.transcriptionKeyFile
                                                                 : options.chatKeyFile) = *text;
        } else if (name == QLatin1String("--transcription-url") || name == QLatin1String("--chat-url")) {
            const auto text = next();
            if (!text)
                return std::nullopt;
            const QUrl url(*text, QUrl::StrictMode);
            // Narrower than the check for --site-url, which takes any scheme. The text is then
            // stored as typed, with a closing slash kept.
            if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
                || url.host().isEmpty()) {
                *error = QStringLiteral("%1 needs an http or https URL").arg(name);
                return std::nullopt;
            }
            (name == QLatin1String("--chat-url") ? options.chatUrl : options.transcriptionUrl) = *text;
        } else if (name == QLatin1String("--grant")) {
            const auto email = next();
            if (!email)
                return std::nullopt;
            // The second call takes the argument after the e-mail, so --grant uses up two. If
            // either is absent the parse ends before grant is touched.
            const auto client = next();
            if (!client)
                return std::nullopt;
            wantsGrant = true;
            // Trimmed and lowercased, so spaces or capitals typed on the command line do not make
            // a different address.
            grant.email = email->trimmed().toLower();
            grant.clientName = *client;
        } else if (name == QLatin1String("--client-uri")) {
            const auto text = next();
            if (!text)
                return std::nullopt;
            grant.clientUri = *text;
        } else if (name == QLatin1String("--scopes")) {
            const auto text = next();
            if (!text)
                return std::nullopt;
            // Repeated spaces yield no empty scopes. Text of spaces alone gives an empty list,
            // which the default after the loop then fills.
            grant.scopes = text->split(u' ', Qt::SkipEmptyParts);
        } else if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
            *error = usage();
            // Help takes the same way out as a mistake: no options, with the usage text in error.
            // The return value alone does not tell the two apart.
            return std::nullopt;
        } else {
            *error = QStringLiteral("unknown option %1\n%2").arg(name, usage());
            // Name and usage are filled in by one arg call, so a %2 inside the mistyped option is
            // not taken for the place of the usage text.
            return std::nullopt;
        }
    }
    // Applies to a grant run as well, since it too needs the folder.
    if (options.dataPath.isEmpty()) {
        *error = QStringLiteral("--data DIR is required\n%1").arg(usage());
        return std::nullopt;
    }
    if (wantsGrant) {
        // Checked here and not in the --grant branch because --scopes may follow it.
        if (grant.scopes.isEmpty())
            grant.scopes = QStringList{QStringLiteral("openid"), QStringLiteral("email")};
        // A filled grant is what marks a maintenance run; without --grant, any --client-uri or
        // --scopes is dropped.
        options.grant = grant;
    }
    return options;
}

// The defaults in this text are typed by hand and must be changed together with those in the
// struct: 52428800 is its 50 * 1024 * 1024, and 16777216 its 16 * 1024 * 1024.
QString Options::usage()
{
    return QStringLiteral(
        "usage: corvane-local-backend --data DIR [--port N] [options]\n"
        "Serves the backend's auth, REST, storage and function APIs on 127.0.0.1.\n"
        "On start it prints the port on the first line, then publishable_key=KEY, site_url=URL, url=URL and\n"
        "realtime_url=URL (the realtime transcription websocket); with --keep-port also kept_port=N and\n"
        "unreadable_ports=PATH (empty unless DIR/ports could not be read: where what it held is kept now).\n"
        "  --port N                   port to listen on; 0 picks a free one (default 54321)\n"
        "  --keep-port                listen on the ports kept in DIR/ports, so that links handed out before\n"
        "                             open again; on the first start, the ports of --port and --realtime-port\n"
        "                             are taken and kept there. A kept port that another program holds gives\n"
        "                             way to a free one for this run (kept_port=N still names the kept one).\n"
        "                             A ports file that cannot be read is moved to DIR/ports.unreadable\n"
        "                             (-2, -3... when taken) and new ports are kept\n"
        "  --site-url URL             public site and default e-mail redirect (default: this server)\n"
        "  --confirm-email            sign-ups must open the e-mailed link before they can sign in\n"
        "  --jwt-expiry SECONDS       lifetime of access tokens (default 3600)\n"
        "  --email-interval SECONDS   minimum time between two e-mails to one address (default 60)\n"
        "  --auth-rate-limit N        auth requests per client address per 5 minutes (default 0: no limit)\n"
        "  --storage-size-limit BYTES largest file the storage bucket takes (default 52428800)\n"
        "  --object-size-limit BYTES  largest object one signed upload URL takes (default 5368709120)\n"
        "  --min-password-length N    shortest accepted password (default 8)\n"
        "  --allow-redirect PREFIX    accept e-mail redirects starting with PREFIX (corvane:// always is)\n"
        "  --keep-uploads-as-sent     keep recordings sent through request pages as they came: a WebM is not\n"
        "                             rewritten as MP4 and no record gets a length (as a service that\n"
        "                             rewrites nothing would)\n"
        "  --realtime-port N          port of the realtime transcription websocket (default 0: a free one)\n"
        "  --grammar FILE             recognise offline with this JSGF sentence grammar instead of the\n"
        "                             English language model\n"
        "  --transcription-url URL    forward transcriptions to this OpenAI-compatible endpoint\n"
        "  --transcription-key-file F the endpoint's key, read from the file F\n"
        "  --chat-url URL             forward chat completions to this OpenAI-compatible endpoint (without\n"
        "                             one they answer 503)\n"
        "  --chat-key-file F          the endpoint's key, read from the file F\n"
        "  --upstream-reply-limit BYTES  largest reply read from either endpoint; a larger one is\n"
        "                             refused with 502 (default 16777216)\n"
        "  --idle-release SECONDS     after this long without speech recognition, the recognisers kept\n"
        "                             loaded for realtime sessions are freed but one (default 60)\n"
        "  --realtime-segment-limit SECONDS  audio a realtime session takes between two flushes, and\n"
        "                             lets wait to be decoded; more is dropped with too_much_audio (default 600)\n"
        "  --realtime-close-timeout SECONDS  a realtime session that has ended waits this long for its\n"
        "                             client to answer the close, then cuts it off (default 10)\n"
        "E-mails are not sent: each is appended as one JSON line to DIR/outbox.jsonl.\n"
        "Maintenance: --data DIR --grant EMAIL CLIENT_NAME [--client-uri URI] [--scopes \"openid email\"]\n"
        "records an assistant client's grant for that user, prints the client id and exits.");
}

}  // namespace corvane::localbackend
