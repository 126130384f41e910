// The official MCP client against a running tool server: node client.mjs URL TOKEN [OTHER_TOKEN].
// Prints one JSON object with what each step saw; without OTHER_TOKEN it only
// reads, as a check of a running program's entry: the server, its tools and stream_info.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [url, token, otherToken] = process.argv.slice(2);

async function session(bearer) {
  const headers = bearer === undefined ? {} : { Authorization: `Bearer ${bearer}` };
  const client = new Client({ name: "quorvell-test", version: "1.0.0" });
  await client.connect(new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers } }));
  return client;
}

async function refusal(bearer) {
  try {
    const client = await session(bearer);
    await client.close();
    return "connected";
  } catch (error) {
    return `${error.code} ${error.message}`;
  }
}

const seen = {};
const client = await session(token);
seen.server = client.getServerVersion();
seen.instructions = client.getInstructions();
const listed = await client.listTools();
seen.tools = listed.tools.map((tool) => tool.name);
if (otherToken === undefined) {
  seen.held = await client.callTool({ name: "stream_info", arguments: {} });
  await client.close();
  process.stdout.write(JSON.stringify(seen));
  process.exit(0);
}
seen.posted = await client.callTool({ name: "post_questions", arguments: { questions: ["Which port?"] } });
seen.held = await client.callTool({ name: "stream_info", arguments: {} });
seen.unknown = await client.callTool({ name: "Guide", arguments: {} });
seen.architecture = await client.callTool({ name: "architecture", arguments: { scope: "Branch" } });
await client.close();

const other = await session(otherToken);
seen.otherTools = (await other.listTools()).tools.map((tool) => tool.name);
seen.otherPosted = await other.callTool({ name: "post_questions", arguments: { questions: ["Which port?"] } });
await other.close();

seen.withoutToken = await refusal(undefined);
seen.withBadToken = await refusal("0".repeat(32));
process.stdout.write(JSON.stringify(seen));
