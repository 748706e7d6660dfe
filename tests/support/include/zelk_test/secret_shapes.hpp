#pragma once
// Credentials in the shapes they take in real text, for every test of
// something that claims to keep secrets out of what it writes: each entry is
// a line as it would appear (in a prompt, a log line, a config file, code)
// and the part of it that must never come out in clear. The values are
// fakes, assembled from fragments so that no literal here reads as a live
// credential to a scanner. Secrets avoid the characters that JSON, XML or
// Markdown would escape, so a plain search of any rendering finds a leak.

#include <string>
#include <vector>

namespace zelk_test {

struct SecretShape {
  std::string name;
  std::string text;    // the line holding the credential
  std::string secret;  // what must not be printed
};

inline std::vector<SecretShape> secret_shapes() {
  const std::string aws_id = std::string("AK") + "IA" + "Q3EGRZ7XW5TNVD2K";
  const std::string aws_secret = std::string("wJalrXUtnFEMI") + "/K7MDENG/bPxRfiCY" + "zq9Lw2Vk4Q";
  const std::string stripe = std::string("sk_") + "live_" + "4eC39HqLyjWDarjtT1zdp7dc";
  const std::string gitlab = std::string("gl") + "pat-" + "xT9kq2Lm4Np7Rs1Vw3Yz";
  const std::string npm = std::string("np") + "m_" + "a1B2c3D4e5F6g7H8i9J0k1L2m3N4o5P6q7R8";
  const std::string openai = std::string("sk-") + "proj-" + "Ab3dEf6hIj9kLm2nOp5qRs8tUv1wXy4z_Ab3dEf6h-Ij9kLm";
  const std::string anthropic = std::string("sk-") + "ant-" + "api03-Zy8xW7vU6tS5rQ4pO3nM2lK1jI0h";
  const std::string ghp = std::string("gh") + "p_" + "16C7e42F292c6912E7710c838347Ae178B4a";
  const std::string gh_pat = std::string("github") + "_pat_" + "11ABCDEFG0123456789_abcdefghijklmnopqrstuvwxyzAB";
  const std::string slack_bot = std::string("xo") + "xb-" + "123456789012-1234567890123-AbCdEfGhIjKlMnOpQrStUvWx";
  const std::string slack_user = std::string("xo") + "xp-" + "987654321098-9876543210987-ZyXwVuTsRqPoNm";
  const std::string google = std::string("AI") + "za" + "SyD4Gx7Kq2Lm9Np3Rs6Tv8Wy1Zb5Cd0EfHj";
  const std::string jwt_sig = "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c";
  const std::string jwt = std::string("ey") + "JhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0." + jwt_sig;
  const std::string key_body = "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW";
  const std::string bearer = std::string("a1B2c3D4") + "e5F6g7H8i9J0k1L2m3N4";
  return {
      {"AWS access key id", "aws_access_key_id = " + aws_id, aws_id},
      {"AWS secret access key", "aws_secret_access_key = " + aws_secret, aws_secret},
      {"AWS secret in the environment", "export AWS_SECRET_ACCESS_KEY=" + aws_secret, aws_secret},
      {"AWS secret as JSON", "{\"SecretAccessKey\": \"" + aws_secret + "\"}", aws_secret},
      {"Stripe live key", "charge with " + stripe, stripe},
      {"GitLab token", "git push with " + gitlab, gitlab},
      {"npm token", "//registry.npmjs.org/:_authToken=" + npm, npm},
      {"npm token bare", "publish using " + npm + " today", npm},
      {"OpenAI project key", "OPENAI_API_KEY is " + openai, openai},
      {"Anthropic key", "use " + anthropic, anthropic},
      {"GitHub classic token", "token " + ghp, ghp},
      {"GitHub fine-grained token", "clone with " + gh_pat, gh_pat},
      {"Slack bot token", "slack " + slack_bot, slack_bot},
      {"Slack user token", "slack " + slack_user, slack_user},
      {"Google API key", "maps key " + google, google},
      {"JSON Web Token", "cookie session=" + jwt, jwt_sig},
      {"bearer header", "Authorization: Bearer " + bearer, bearer},
      {"private key block", "-----BEGIN OPENSSH PRIVATE KEY-----\n" + key_body + "\n-----END OPENSSH PRIVATE KEY-----",
       key_body},
      {"private key cut short", "-----BEGIN RSA PRIVATE KEY-----\n" + key_body, key_body},
      {"password in a URL", "postgres://app:Tr0ub4dor-3xq@db.internal:5432/app", "Tr0ub4dor-3xq"},
      {"password with an at sign in a URL", "https://deploy:p@ss-w0rdZ9@git.example.com/r.git", "p@ss-w0rdZ9"},
      {"password assignment", "password=hunter2hunter", "hunter2hunter"},
      {"short password", "password: hunt3r7", "hunt3r7"},
      {"api key assignment", "api_key: 9f8e7d6c5b4aQ", "9f8e7d6c5b4aQ"},
      {"prefixed variable", "DB_PASSWORD=s3cr3t-Pa55", "s3cr3t-Pa55"},
      {"quoted JSON key", "{\"client_secret\": \"Zx8-Qw3_Er5v\"}", "Zx8-Qw3_Er5v"},
  };
}

}  // namespace zelk_test
