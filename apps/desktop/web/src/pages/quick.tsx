import { mountPage } from "../app";

function QuickPage() {
  return <main className="h-full" />;
}

mountPage("quick.html", QuickPage);
