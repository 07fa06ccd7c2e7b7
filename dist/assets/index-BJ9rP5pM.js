// Stand-in bundle: replaces the loader with the product's name and version, asked of the back end.
const root = document.getElementById("root");

function show(children) {
  const page = document.createElement("main");
  page.className = "about";
  page.append(...children);
  root.replaceChildren(page);
}

function element(tag, text, className) {
  const node = document.createElement(tag);
  if (text !== undefined) node.textContent = text;
  if (className) node.className = className;
  return node;
}

async function start() {
  const logo = element("img");
  logo.src = "/assets/logo-DFkLPi7e.png";
  logo.alt = "";
  try {
    if (!window.ravlo || typeof window.ravlo.invoke !== "function") throw new Error("the bridge is missing");
    const [name, version] = await Promise.all([
      window.ravlo.invoke("plugin:app|name"),
      window.ravlo.invoke("plugin:app|version"),
    ]);
    const title = element("h1", String(name));
    title.id = "product-name";
    const line = element("p", `Version ${version}`);
    line.id = "product-version";
    show([logo, title, line]);
  } catch (error) {
    const text = element("p", `Could not ask the application for its version: ${error}`, "error");
    text.id = "product-error";
    show([logo, element("h1", "Ravlo"), text]);
  }
}

start();
