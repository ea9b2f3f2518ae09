/*
 * Checks that a DictationError survives the trip into the general Error type and back, and that
 * reply text kept in it is cut without breaking characters. The first three tests cover
 * conversion: toError carries a code, a detail and a status, and from turns away errors that began
 * elsewhere. The last two cover cutting, first on bodyPrefix directly and then through http, which
 * shortens the body it is given.
 */
#include "backend/DictationError.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

TEST(DictationError, DescribesEachKind)
{
    const struct {
        DictationError error;
        QString description;
        ErrorCode code;
    } cases[] = {
        {DictationError::server(u"quota"_s), u"servidor: quota"_s, ErrorCode::Server},
        {DictationError::http(401, u"nope"_s), u"HTTP 401: nope"_s, ErrorCode::BadReply},
        {DictationError::signedOut(), u"sem Conta: entre pra usar a IA"_s, ErrorCode::Unauthorized},
        {DictationError::timeout(), u"o ASR não respondeu a tempo"_s, ErrorCode::Timeout},
    };
    for (const auto& [error, description, code] : cases) {
        SCOPED_TRACE(description.toStdString());
        EXPECT_EQ(error.description(), description);
        const Error carried = error.toError();
        EXPECT_EQ(carried.code, code);
        EXPECT_EQ(carried.detail, description);
        // Ends the test here when nothing comes back, since the next line dereferences the
        // optional.
        ASSERT_TRUE(DictationError::from(carried).has_value());
        EXPECT_EQ(*DictationError::from(carried), error);
    }
}

// The code alone doesn't decide: signedOut also yields Unauthorized and converts back, yet an
// Unauthorized error with status 400 and a service code gives nothing.
TEST(DictationError, OtherErrorsAreNotGatewayFailures)
{
    EXPECT_FALSE(DictationError::from(Error{ErrorCode::Network, u"refused"_s}).has_value());
    EXPECT_FALSE(DictationError::from(Error{ErrorCode::Unauthorized, u"x"_s, 400, u"invalid_credentials"_s}).has_value());
}

TEST(DictationError, HttpKeepsTheStatusOnTheError)
{
    EXPECT_EQ(DictationError::http(503, QByteArray("busy")).toError().status, 503);
}

TEST(DictationError, BodyPrefixNeverSplitsACharacter)
{
    const QByteArray twoByte = QString(u"é"_s).toUtf8();            // C3 A9
    const QByteArray threeByte = QString(u"€"_s).toUtf8();          // E2 82 AC
    const QByteArray fourByte = QString::fromUcs4(U"😀", 1).toUtf8();  // F0 9F 98 80
    const struct {
        const char* name;
        QByteArray body;
        // Counted in UTF-8 bytes, not characters. With a limit of 200, 199 letters plus a two-byte
        // character make 201 bytes, so the cut lands inside that character and it is dropped
        // whole, leaving 199.
        qsizetype limit;
        QString expected;
    } cases[] = {
        {"short body whole", "hello", 200, u"hello"_s},
        {"ascii cut", QByteArray(500, 'a'), 200, QString(200, u'a')},
        {"two-byte character across the cut", QByteArray(199, 'a') + twoByte + "zz", 200, QString(199, u'a')},
        {"two-byte character ending at the cut", QByteArray(198, 'a') + twoByte + "zz", 200,
         QString(198, u'a') + u"é"_s},
        {"three-byte character, one byte in", QByteArray(199, 'a') + threeByte + "z", 200, QString(199, u'a')},
        {"three-byte character, two bytes in", QByteArray(198, 'a') + threeByte + "z", 200, QString(198, u'a')},
        {"four-byte character, three bytes in", QByteArray(197, 'a') + fourByte + "z", 200, QString(197, u'a')},
        {"summarizer limit", QByteArray(299, 'b') + twoByte, 300, QString(299, u'b')},
        {"invalid byte inside is replaced", QByteArray("ab\xff" "cd") + QByteArray(300, 'x'), 5, u"ab\uFFFDcd"_s},
    };
    for (const auto& [name, body, limit, expected] : cases) {
        SCOPED_TRACE(name);
        const QString prefix = DictationError::bodyPrefix(body, limit);
        EXPECT_EQ(prefix, expected);
        // A replaced byte can push the text past the limit: U+FFFD takes three bytes in UTF-8, so
        // the five bytes of the last case come back as seven.
        if (!prefix.contains(QChar::ReplacementCharacter)) {
            EXPECT_LE(prefix.toUtf8().size(), limit);
        }
    }
}

TEST(DictationError, A500ByteBodyIsCutTo200Bytes)
{
    QByteArray body;
    while (body.size() < 500)
        body += QString(u"ação "_s).toUtf8();  // multi-byte characters all along
    const DictationError error = DictationError::http(401, body);
    EXPECT_EQ(error.status(), 401);
    EXPECT_LE(error.body().toUtf8().size(), 200);
    // A UTF-8 character has at most four bytes, so backing up to its start loses three at most:
    // 200 - 3 = 197. Here 28 rounds of the 7-byte text fill 196 bytes and byte 200 is the first
    // half of ã, which leaves 199.
    EXPECT_GE(error.body().toUtf8().size(), 197);
    EXPECT_FALSE(error.body().contains(QChar::ReplacementCharacter));
    EXPECT_TRUE(body.startsWith(error.body().toUtf8()));
}

}  // namespace
}  // namespace corvane
