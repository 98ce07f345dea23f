// Talking to the studio: requests that change something carry the token the server put
// into the page; an answer that is not OK becomes an ApiError with the server's message.

export const token = document.querySelector('meta[name="studio-token"]').content;

export class ApiError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

// `body`, when given, is sent as JSON. Answers with the JSON or text of the response,
// null for 204.
export async function api(method, path, body) {
  const options = { method, headers: {} };
  if (method !== "GET") options.headers["X-Studio-Token"] = token;
  if (body !== undefined) {
    options.headers["Content-Type"] = "application/json";
    options.body = JSON.stringify(body);
  } else if (method !== "GET") {
    options.body = "";
  }
  const response = await fetch(path, options);
  if (!response.ok) throw new ApiError(response.status, (await response.text()).trim() || response.statusText);
  if (response.status === 204) return null;
  const type = response.headers.get("Content-Type") || "";
  return type.startsWith("application/json") ? response.json() : response.text();
}

// The response to a GET of `path` when it is OK; an ApiError otherwise.
export async function fetchOk(path) {
  const response = await fetch(path);
  if (!response.ok) throw new ApiError(response.status, (await response.text()).trim() || response.statusText);
  return response;
}
